import { pageEnv } from '/work/main/tests/page/harness.mjs';
const N=10000;
const hist=[];for(let i=0;i<N;i++)hist.push({printDate:'x',chequeDate:'2026-06-10',payee:'Payee Number '+(i%700),amount:'12,345.67',bankName:'Commercial Bank',chequeNo:String(100000+i),timestamp:Date.now()-i*1000});
const env=await pageEnv();
const page=await env.open({storage:{tellora_history:JSON.stringify(hist),tellora_lang:'en'}});
const r=await page.evaluate(()=>{
  document.getElementById('reportModal').style.display='flex';
  const table=document.querySelector('.report-table');
  const out={auto:[],fixed:[],nosticky:[]};
  const st=document.createElement('style'); document.head.appendChild(st);
  for(let i=0;i<6;i++){
    for (const mode of ['auto','fixed','nosticky']) {
      st.textContent = mode==='fixed' ? '.report-table{table-layout:fixed}' : mode==='nosticky' ? '.report-table tr.total-row td, .report-table thead th{position:static !important}' : '';
      let t=performance.now(); processFilter('all'); void table.offsetHeight; out[mode].push(+(performance.now()-t).toFixed(1));
    }
  }
  return out;
});
for (const k in r) { const s=[...r[k]].sort((a,b)=>a-b); console.log(k, s.join(' ')); }
await env.close();
