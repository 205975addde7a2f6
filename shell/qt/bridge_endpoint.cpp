/*
 * Hands each message the page posts to the receiver given at construction, inside guarded().
 */
#include "bridge_endpoint.hpp"

#include "guard.hpp"

namespace quillmark::shell::qt {

BridgeEndpoint::BridgeEndpoint(Receiver receiver, QObject* parent) : QObject(parent), receiver_(std::move(receiver)) {}

void BridgeEndpoint::post(const QString& message) {
  guarded("handling a bridge message", [&] { receiver_(message); });
}

}  // namespace quillmark::shell::qt
