#include "export/html.h"

namespace talvex {

// Colours and proportions after the messenger's own conversation view: green header, beige
// wallpaper, green own bubbles on the right, white ones on the left, yellow system notes; the
// dark scheme after its night view. Every text colour keeps a contrast of at least 4.5:1 on
// the backgrounds it is shown on. Sides are logical (start, end), so that a right-to-left page
// mirrors: own messages on the left. Print drops the bubbles' colours and shows every sender.
const std::string_view CSS = R"css(:root{--bg:#efeae2;--me:#d9fdd3;--them:#ffffff;--ink:#111b21;--muted:#54656f;--accent:#008069;--sys:#fff5c4;--link:#02698f;--tick:#0b6aa2;--shade:rgba(0,0,0,.05);color-scheme:light dark}
@media (prefers-color-scheme:dark){:root{--bg:#0b141a;--me:#0a4a3e;--them:#202c33;--ink:#e9edef;--muted:#aebac1;--accent:#202c33;--sys:#2a2f32;--link:#8dd3f4;--tick:#8dd3f4;--shade:rgba(255,255,255,.06)}}
*{box-sizing:border-box}
body{margin:0;font:15px/1.4 -apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,Helvetica,Arial,"Noto Sans Arabic","Noto Naskh Arabic",sans-serif;background:var(--bg);color:var(--ink)}
header{position:sticky;top:0;z-index:2;background:var(--accent);color:#fff;padding:12px 18px;display:flex;align-items:center;gap:14px}
header a{color:#fff;text-decoration:none}
header h1{font-size:17px;margin:0;font-weight:600}
main{max-width:900px;margin:0 auto;padding:16px 12px 60px}
.day{text-align:center;margin:18px 0 10px}
.day span{background:var(--them);border-radius:8px;padding:4px 12px;font-size:12.5px;color:var(--muted);box-shadow:0 1px .5px rgba(0,0,0,.13)}
.msg{display:flex;margin:3px 0}
.msg,.day{scroll-margin-top:72px}
.msg.me{justify-content:flex-end}
.bubble{max-width:72%;padding:6px 9px 7px;border-radius:9px;background:var(--them);box-shadow:0 1px .5px rgba(0,0,0,.13);overflow-wrap:anywhere;word-break:break-word;display:flex;flex-direction:column}
.bubble>.meta{order:2}
.me .bubble{background:var(--me)}
.sys{justify-content:center}
.sys .bubble{background:var(--sys);font-size:13px;color:var(--muted);max-width:85%;text-align:center}
.who{font-size:12.5px;font-weight:600;margin-bottom:2px}
.vh{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}
.c0{color:#1565c0}.c1{color:#2e7d32}.c2{color:#6a1b9a}.c3{color:#ad1457}.c4{color:#00695c}.c5{color:#c62828}.c6{color:#4e342e}.c7{color:#bf360c}
@media (prefers-color-scheme:dark){.c0{color:#64b5f6}.c1{color:#81c784}.c2{color:#ce93d8}.c3{color:#f48fb1}.c4{color:#4db6ac}.c5{color:#ef9a9a}.c6{color:#bcaaa4}.c7{color:#ffab91}}
.txt{white-space:pre-wrap;overflow-wrap:anywhere}
.meta{font-size:11px;color:var(--muted);text-align:end;margin-top:3px}
.tick{letter-spacing:-3px;margin-inline-start:2px}
.tick.read{color:var(--tick)}
.bubble img,.bubble video{max-width:100%;max-height:420px;border-radius:6px;display:block;margin:2px 0}
.bubble audio{width:280px;max-width:100%;display:block;margin:4px 0}
.file,.missing{font-size:13.5px;color:var(--ink);background:var(--shade);border-radius:6px;padding:8px 10px;margin:2px 0}
.missing{color:var(--muted);font-style:italic}
a{color:var(--link)}
.quote{display:block;border-inline-start:3px solid var(--link);background:var(--shade);border-radius:6px;padding:4px 8px;margin:2px 0 4px;font-size:13px;color:var(--ink);text-decoration:none}
a.quote:hover{background:rgba(0,0,0,.09)}
.qwho{display:block;font-weight:600;color:var(--link)}
.qtxt{display:block;color:var(--muted);white-space:pre-wrap;overflow:hidden;max-height:4.2em}
.reacts{display:flex;flex-wrap:wrap;gap:4px;margin-top:4px}
.react{background:var(--bg);border-radius:10px;padding:1px 7px;font-size:13px}
.poll{list-style:none;padding:0;margin:4px 0}
.poll li{margin:4px 0}
.poll meter{display:block;width:100%;height:8px}
.poll .votes,.poll .voters{font-size:12px;color:var(--muted);margin-inline-start:6px}
.poll .voters{display:block;margin:0}
.edited{font-style:italic;margin-inline-start:4px}
.at{color:var(--link);font-weight:600}
.index ul{padding:0}
.index li{background:var(--them);border-radius:8px;margin:6px 0;padding:10px 14px;list-style:none;display:flex;justify-content:space-between;gap:12px;box-shadow:0 1px .5px rgba(0,0,0,.1)}
.index .n{color:var(--muted);font-size:13px;white-space:nowrap}
.index .k{font-size:12px;color:var(--muted);margin-inline-start:6px}
.star{color:#8a5d00}
@media (prefers-color-scheme:dark){.star{color:#f0c34a}}
.parts{display:flex;justify-content:space-between;align-items:center;gap:12px;max-width:900px;margin:10px auto 0;padding:0 12px;font-size:13.5px}
.parts .off,.calendar .off{color:var(--muted)}
.calendar{max-width:900px;margin:8px auto 0;padding:0 12px;font-size:13px}
.calendar summary{cursor:pointer;color:var(--link)}
.calendar table{border-collapse:collapse;margin-top:6px}
.calendar caption{text-align:start;color:var(--muted);padding-bottom:4px}
.calendar th,.calendar td{padding:3px 7px;text-align:center}
.zone{max-width:900px;margin:8px auto 0;padding:0 12px;font-size:12.5px;color:var(--muted)}
footer,footer a{color:var(--muted)!important}
.note{color:var(--muted);font-size:13px}
header .find{margin-inline-start:auto;border:1px solid rgba(255,255,255,.7);border-radius:6px;padding:4px 10px;font-size:13.5px}
.search form{display:flex;flex-wrap:wrap;gap:10px 16px;align-items:end;margin:8px 0 14px}
.search label{display:flex;flex-direction:column;font-size:13px;gap:3px;color:var(--muted)}
.search input,.search select,.search button{font:inherit;font-size:14px;padding:5px 8px;color:var(--ink);background:var(--them);border:1px solid var(--muted);border-radius:6px}
.search ol{padding:0;list-style:none}
.search li a{display:block;background:var(--them);border-radius:8px;margin:6px 0;padding:8px 12px;color:var(--ink);text-decoration:none}
.search .hit{display:block;font-size:12.5px;color:var(--muted)}
@media print{
:root{--bg:#fff;--me:#fff;--them:#fff;--sys:#fff;--ink:#000;--muted:#333;--link:#000;--tick:#000;color-scheme:light}
body{font-size:11pt}
header{position:static;background:none;color:#000;border-bottom:1px solid #000;padding:0 0 6px}
header a,.parts,.calendar,.bubble audio,.bubble video,.search form{display:none}
main{max-width:none;padding:0}
.msg,.msg.me{display:block;margin:0 0 4pt}
.bubble{max-width:none;box-shadow:none;border:0;border-inline-start:2pt solid #999;border-radius:0;padding:2pt 6pt;break-inside:avoid}
.me .bubble{border-inline-start-color:#000}
.who.vh{position:static;width:auto;height:auto;overflow:visible;clip:auto;white-space:normal}
.who{color:#000!important}
.day span{box-shadow:none;border:1px solid #999}
.bubble img{max-height:60mm}
}
)css";

}  // namespace talvex
