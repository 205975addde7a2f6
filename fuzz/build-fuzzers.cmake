# Configures and builds the fuzz targets with clang (run by the test fuzz.build).
# Variables: SOURCE_DIR BINARY_DIR GENERATOR MAKE_PROGRAM CXX ASSET_TABLE_SOURCE
set(make_program)
if(MAKE_PROGRAM)
  set(make_program -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR} ${make_program}
          -DCMAKE_CXX_COMPILER=${CXX} -DQUILLMARK_ASSET_TABLE_SOURCE=${ASSET_TABLE_SOURCE}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the fuzz targets failed")
endif()
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --parallel ${cores} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the fuzz targets failed")
endif()
