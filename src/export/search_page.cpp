// The search page of an export and its script. The page runs from file:// with no network: its
// data comes as scripts beside it, and its policy lets nothing else load.
#include "export/search_data.h"

namespace talvex {
namespace {

// The default of 'none' shuts out whatever the other directives do not name. Inline scripts stay
// forbidden, so search.js and the chat data have to be separate files, while the CSS may sit in a
// style element. The policy holds single quotes, so the attribute around it must use double ones.
constexpr std::string_view POLICY =
    "default-src 'none'; script-src 'self' file:; style-src 'unsafe-inline'; img-src 'none'; "
    "form-action 'none'; base-uri 'none'";

// The tables below fill these members by position: a new one must go in at the same place in both,
// and the language accepts one left out at the end as an empty text.
struct SearchTexts {
  std::string_view title, words, chat, all, sender, from, to, button, you, found, none, back;
};
// The script writes `found` after the number in either language, as in "12 found".
constexpr SearchTexts EN = {"Search",    "Words",      "Chat", "All chats", "Sender", "From",
                            "To",        "Search",     "You",  "found",     "Nothing found.",
                            "All chats"};
constexpr SearchTexts AR = {"بحث",  "الكلمات", "المحادثة", "كل المحادثات", "المرسل",
                            "من",   "إلى",     "بحث",      "أنت",          "نتيجة",
                            "لم يُعثر على شيء.", "كل المحادثات"};

// Copies a view so that + can join it to a string. It escapes nothing, so it is for the fixed
// texts here; names that come from the data go through esc().
std::string s(std::string_view text) { return std::string(text); }

}  // namespace

// `chat` is asked in two separate passes, first for the names and then for the scripts, so it must
// give the same chat for the same index both times.
void write_search_html(PageWriter& out, std::size_t chats, const SearchEntry& chat,
                       std::string_view export_name, Lang lang) {
  const SearchTexts& t = lang == Lang::ar ? AR : EN;
  // The script holds no translated words: it reads them, and the language for dates and numbers,
  // from the data attributes of the body. The back arrow points right in Arabic because that page
  // runs from right to left.
  out += "<!doctype html><html lang='" + s(lang_code(lang)) + "' dir='" +
                    s(lang_dir(lang)) + "'><head><meta charset='utf-8'>" +
                    "<meta http-equiv='Content-Security-Policy' content=\"" + s(POLICY) + "\">" +
                    "<meta name='viewport' content='width=device-width,initial-scale=1'><title>" +
                    s(t.title) + " — " + esc(export_name) + "</title><style>" + s(CSS) +
                    "</style></head><body data-you='" + esc(t.you) + "' data-found='" +
                    esc(t.found) + "' data-none='" + esc(t.none) + "' data-lang='" +
                    s(lang_code(lang)) + "'><header><a href='index.html' title='" + esc(t.back) +
                    "' aria-label='" + esc(t.back) + "'>" + (lang == Lang::ar ? "&rarr;" : "&larr;") +
                    "</a><div><h1>" + s(t.title) + "</h1></div></header><main class='search'>"
                    "<form id='form' role='search'>";
  // search() looks the fields up by these ids. Each typed word must occur somewhere in the folded
  // text, in any order and also inside longer words: "red car" finds "Cars are red". With no
  // words, each row that passes the other filters is a hit.
  out += "<label>" + s(t.words) + " <input id='q' type='search' dir='auto'></label>";
  out += "<label>" + s(t.chat) + " <select id='chat'><option value=''>" + s(t.all) + "</option>";
  // The value is the chat's place in the list, which the script compares with the order in which
  // the data scripts ran: the third option sends "2" and selects chats[2].
  for (std::size_t i = 0; i < chats; ++i)
    out += "<option value='" + std::to_string(i) + "'>" + esc(chat(i).name) + "</option>";
  // An own message has the sender "", so the script matches what is typed here against the page's
  // word for "You" instead.
  out += "</select></label><label>" + s(t.sender) + " <input id='sender' dir='auto'></label>";
  // A date is read as midnight UTC, which fits the rows' shown times. Once either date is set,
  // rows without a time are left out.
  out += "<label>" + s(t.from) + " <input id='from' type='date'></label>";
  // The last day counts in full, since the script adds 86400 seconds and keeps what is earlier:
  // 1970-01-02 gives 172800, so a row at 172799 stays and one at 172800 does not.
  out += "<label>" + s(t.to) + " <input id='to' type='date'></label>";
  // Off until every chat's data has run: a search before that would miss chats silently.
  out += "<button type='submit' disabled>" + s(t.button) + "</button></form>";
  // show() fills both. The list stops at 500 hits but counting goes on: 600 matches give 500 links
  // and a status of 600.
  out += "<p id='status' role='status'></p><ol id='results'></ol></main>";
  // Deferred, the data files are fetched side by side and the form shows at once; they still run
  // in this order. As blocking scripts a million messages took four times as long to load.
  out += "<script defer src='search.js'></script>";
  // These must follow search.js, which defines the talvexChat they call, and keep the order of the
  // options above.
  for (std::size_t i = 0; i < chats; ++i)
    out += "<script defer src='" + esc(chat(i).script) + "'></script>";
  out += "</body></html>";
}

std::string render_search_html(const std::vector<SearchChat>& chats, std::string_view export_name,
                               Lang lang) {
  return whole_page([&](PageWriter& out) {
    // The lambda returns its entry by value, so each of the two passes copies it.
    write_search_html(out, chats.size(), [&](std::size_t i) { return chats[i]; }, export_name,
                      lang);
  });
}

// A raw string, so the backslashes of the patterns reach the browser as written. Each row is [pk,
// shown time, sender index, text, part]. Texts and senders are folded once, when a data script
// runs, and a search folds only what was typed: NFKD splits "é" into "e" and U+0301, and the mark
// is then dropped. show() sets names and messages through textContent, so markup in them stays
// plain text.
const std::string_view SEARCH_JS = R"js('use strict';
// Data scripts call talvexChat once each, in the order of the chat list.
const chats = [];
// Case and diacritics do not count: accents, Arabic vowel marks and tatweel go; alef forms,
// alef maqsura and teh marbuta are read as the letters people type for them.
const MARKS = /[\u0300-\u036f\u0610-\u061a\u064b-\u065f\u0670\u06d6-\u06ed\u0640]/g;
function fold(text) {
  return text.normalize('NFKD').replace(MARKS, '').toLowerCase()
      .replace(/[\u0622\u0623\u0625\u0671]/g, '\u0627').replace(/\u0649/g, '\u064a').replace(/\u0629/g, '\u0647');
}
window.talvexChat = function (chat) {
  chat.folded = chat.m.map((row) => fold(row[3]));
  // null: notices that nobody sent, which a search by sender never finds.
  chat.foldedSenders = chat.senders.map((name) => (name === null ? null : fold(name)));
  chats.push(chat);
};
const LIMIT = 500;
function dayStart(value) { return value ? Date.parse(value + 'T00:00:00Z') / 1000 : null; }
function search() {
  const started = performance.now();
  const words = fold(document.getElementById('q').value).split(/\s+/).filter(Boolean);
  const only = document.getElementById('chat').value;
  const sender = fold(document.getElementById('sender').value.trim());
  const from = dayStart(document.getElementById('from').value);
  const toStart = dayStart(document.getElementById('to').value);
  const to = toStart === null ? null : toStart + 86400;
  const you = fold(document.body.dataset.you);
  const hits = [];
  let count = 0;
  chats.forEach((chat, c) => {
    if (only !== '' && String(c) !== only) return;
    const senderOk = chat.foldedSenders.map((name) => !sender || (name !== null && (name || you).includes(sender)));
    for (let i = 0; i < chat.m.length; ++i) {
      const row = chat.m[i];
      if (!senderOk[row[2]]) continue;
      if ((from !== null || to !== null) && row[1] === null) continue;
      if (from !== null && row[1] < from) continue;
      if (to !== null && row[1] >= to) continue;
      const text = chat.folded[i];
      if (!words.every((w) => text.includes(w))) continue;
      if (++count <= LIMIT) hits.push([chat, row]);
    }
  });
  show(hits, count, performance.now() - started);
}
function show(hits, count, ms) {
  const list = document.getElementById('results');
  list.replaceChildren();
  // Arabic pages write Arabic-Indic digits; the browser's own Arabic may default to others.
  const lang = document.body.dataset.lang === 'ar' ? 'ar-u-nu-arab' : document.body.dataset.lang;
  for (const [chat, row] of hits) {
    const item = document.createElement('li');
    const link = document.createElement('a');
    link.href = chat.folder + chat.pages[row[4]] + '#m' + row[0];
    const head = document.createElement('span');
    head.className = 'hit';
    const when = row[1] === null ? '' : new Date(row[1] * 1000).toLocaleString(lang, {timeZone: 'UTC', dateStyle: 'medium', timeStyle: 'short'});
    const who = chat.senders[row[2]];
    head.textContent = [chat.chat, who === null ? '' : who || document.body.dataset.you, when].filter(Boolean).join(' · ');
    const text = document.createElement('span');
    text.className = 'txt';
    text.dir = 'auto';
    text.textContent = row[3].length > 300 ? row[3].slice(0, 300) + '…' : row[3];
    link.append(head, text);
    item.append(link);
    list.append(item);
  }
  const found = count === 0 ? document.body.dataset.none : count.toLocaleString(lang) + ' ' + document.body.dataset.found;
  document.getElementById('status').textContent = found + ' (' + Math.round(ms).toLocaleString(lang) + ' ms)';
}
document.getElementById('form').addEventListener('submit', (event) => { event.preventDefault(); search(); });
// Deferred scripts have all run when the document is loaded.
document.addEventListener('DOMContentLoaded', () => { document.querySelector('button[type=submit]').disabled = false; });
)js";

}  // namespace talvex
