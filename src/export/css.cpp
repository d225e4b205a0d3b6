#include "export/html.h"

namespace talvex {

// Colours and proportions after the messenger's own conversation view: green header, beige
// wallpaper, green own bubbles on the right, white ones on the left, yellow system notes.
const std::string_view CSS = R"css(:root{--bg:#efeae2;--me:#d9fdd3;--them:#ffffff;--ink:#111b21;--muted:#54656f;--accent:#008069;--sys:#fff5c4;--link:#02698f}
*{box-sizing:border-box}
body{margin:0;font:15px/1.4 -apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,Helvetica,Arial,"Noto Sans Arabic","Noto Naskh Arabic",sans-serif;background:var(--bg);color:var(--ink)}
header{position:sticky;top:0;z-index:2;background:var(--accent);color:#fff;padding:12px 18px;display:flex;align-items:center;gap:14px}
header a{color:#fff;text-decoration:none;opacity:.9}
header h1{font-size:17px;margin:0;font-weight:600}
header small{opacity:.85}
main{max-width:900px;margin:0 auto;padding:16px 12px 60px}
.day{text-align:center;margin:18px 0 10px}
.day span{background:#fff;border-radius:8px;padding:4px 12px;font-size:12.5px;color:var(--muted);box-shadow:0 1px .5px rgba(0,0,0,.13)}
.msg{display:flex;margin:3px 0}
.msg.me{justify-content:flex-end}
.bubble{max-width:72%;padding:6px 9px 7px;border-radius:9px;background:var(--them);box-shadow:0 1px .5px rgba(0,0,0,.13);overflow-wrap:anywhere;word-break:break-word}
.me .bubble{background:var(--me)}
.sys{justify-content:center}
.sys .bubble{background:var(--sys);font-size:13px;color:#54656f;max-width:85%;text-align:center}
.who{font-size:12.5px;font-weight:600;color:#1f7aec;margin-bottom:2px}
.me .who{display:none}
.txt{white-space:pre-wrap;overflow-wrap:anywhere}
.meta{font-size:11px;color:var(--muted);text-align:right;margin-top:3px}
.bubble img,.bubble video{max-width:100%;max-height:420px;border-radius:6px;display:block;margin:2px 0}
.bubble audio{width:280px;max-width:100%;display:block;margin:4px 0}
.file,.missing{font-size:13.5px;color:#3b4a54;background:rgba(0,0,0,.05);border-radius:6px;padding:8px 10px;margin:2px 0}
.missing{color:var(--muted);font-style:italic}
a{color:var(--link)}
.index ul{padding:0}
.index li{background:#fff;border-radius:8px;margin:6px 0;padding:10px 14px;list-style:none;display:flex;justify-content:space-between;gap:12px;box-shadow:0 1px .5px rgba(0,0,0,.1)}
.index .n{color:var(--muted);font-size:13px;white-space:nowrap}
.index .k{font-size:12px;color:var(--muted);margin-left:6px}
.star{color:#8a5d00}
.parts{display:flex;justify-content:space-between;align-items:center;gap:12px;max-width:900px;margin:10px auto 0;padding:0 12px;font-size:13.5px}
.parts .off,.calendar .off{color:var(--muted)}
.calendar{max-width:900px;margin:8px auto 0;padding:0 12px;font-size:13px}
.calendar summary{cursor:pointer;color:var(--link)}
.calendar table{border-collapse:collapse;margin-top:6px}
.calendar caption{text-align:left;color:var(--muted);padding-bottom:4px}
.calendar th,.calendar td{padding:3px 7px;text-align:center}
.zone{max-width:900px;margin:8px auto 0;padding:0 12px;font-size:12.5px;color:var(--muted)}
)css";

}  // namespace talvex
