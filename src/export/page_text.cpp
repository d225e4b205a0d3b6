/*
 * Turns keys, counts, dates and notice kinds into English or Arabic wording for the exported
 * pages, by looking them up in constant tables. Enum values serve directly as indexes into the
 * text and noun tables, so a table and its enum must change together; notice sentences are instead
 * found by a search in which row order decides. Numbers take one path: they are built as ASCII
 * first, and local_digits then swaps in Arabic-Indic digits where needed. The tables are never
 * modified, so the functions share no changing state and need no order of calls.
 */
#include "export/page_text.h"

#include <array>

namespace talvex {
namespace {

// count_ stands last in Text, so its value equals the number of real keys. A surplus row in TABLE
// then fails to compile, but a forgotten one compiles and leaves the last keys with empty texts.
constexpr std::size_t TEXTS = static_cast<std::size_t>(Text::count_);

// One row of TABLE. The views point at string literals, so what page_text returns stays valid for
// the whole run.
struct Texts {
  std::string_view en;
  std::string_view ar;
};

// In the order of Text.
constexpr std::array<Texts, TEXTS> TABLE = {{
    {"This message was deleted", "تم حذف هذه الرسالة"},
    {"media not available in this backup", "الوسائط غير متوفرة في هذه النسخة الاحتياطية"},
    {"Call", "مكالمة"},
    {"Poll", "استطلاع"},
    {"Contact", "جهة اتصال"},
    {"contact card", "بطاقة جهة اتصال"},
    {"Location", "موقع"},
    {"Group / system event", "حدث في المجموعة أو النظام"},
    {"Picture", "صورة"},
    {"You", "أنت"},
    {"Unknown date", "تاريخ غير معروف"},
    {"All chats", "كل المحادثات"},
    {"Older", "الأقدم"},
    {"Newer", "الأحدث"},
    {"Page", "الصفحة"},
    {"of", "من"},
    {"messages", "الرسائل"},
    {"Months", "الأشهر"},
    {"Months of this chat", "أشهر هذه المحادثة"},
    {"Times are shown in", "الأوقات معروضة بتوقيت"},
    {"Exported by Talvex", "صدّرها Talvex"},
    {"Powered by", "بدعم من"},
    {"Each chat folder also contains <code>messages.csv</code> and a <code>media</code> folder. "
     "<code>all_messages.csv</code> at the top level holds every chat.",
     "يحتوي مجلد كل محادثة أيضًا على <code>messages.csv</code> ومجلد <code>media</code>. ويضم "
     "الملف <code>all_messages.csv</code> في المستوى الأعلى كل المحادثات."},
    {"chat", "محادثة"},
    {"group", "مجموعة"},
    {"broadcast", "قائمة بث"},
    {"archived", "مؤرشفة"},
    {"pending", "قيد الإرسال"},
    {"sent", "أُرسلت"},
    {"delivered", "وصلت"},
    {"read", "قُرئت"},
    {"played", "شُغّلت"},
    {"starred", "مميّزة بنجمة"},
    {"unsupported message type", "نوع رسالة غير مدعوم"},
    {"✂️ The rest of this message is left out: it is too long to export whole.",
     "✂️ بقية هذه الرسالة محذوفة: إنها أطول من أن تُصدَّر كاملة."},
    {"✂️ This contact card is cut short: it is too long to export whole.",
     "✂️ بطاقة جهة الاتصال هذه مقطوعة: إنها أطول من أن تُصدَّر كاملة."},
    {"Search", "بحث"},
    {"edited", "مُعدّلة"},
    {"View once", "عرض مرة واحدة"},
    {"Reactions", "التفاعلات"},
    {"In reply to", "ردًا على"},
    {"Incoming voice call", "مكالمة صوتية واردة"},
    {"Outgoing voice call", "مكالمة صوتية صادرة"},
    {"Incoming video call", "مكالمة فيديو واردة"},
    {"Outgoing video call", "مكالمة فيديو صادرة"},
    {"missed", "فائتة"},
    {"declined", "مرفوضة"},
    {"answered", "تم الرد عليها"},
    {"with", "مع"},
    {"Sticker", "ملصق"},
    {"Photo", "صورة"},
    {"Video", "فيديو"},
    {"Audio", "مقطع صوتي"},
    {"GIF", "صورة متحركة"},
    {"Document", "مستند"},
    {"Message", "رسالة"},
    {"Group event", "حدث في المجموعة"},
    {"System notice", "إشعار من النظام"},
    {"code", "الرمز"},
    {"B", "بايت"},
    {"kB", "ك.ب"},
    {"MB", "م.ب"},
    {"GB", "غ.ب"},
    {"TB", "ت.ب"},
    {"Someone", "شخص ما"},
}};

// The sentences of the notices. For each kind the most specific pattern comes first; a pattern
// is chosen only when every value it needs is there, so that no sentence has a hole.
struct NoticePattern {
  // Rows of one kind need not be adjacent for the search, but their relative order matters: the
  // first usable one wins.
  NoticeKind kind;
  // A true flag makes the row unusable without that value. False means only that the value is not
  // required, so such a row also matches when the value is present.
  bool actor, member, old_value, new_value;  // needed
  // Both sentences of a row share its flags, so they must use the same slots. {w} has no flag of
  // its own: whoever fills the pattern has to supply a text for it.
  std::string_view en, ar;
};
// Every kind listed here ends with a row that needs nothing, which guarantees a sentence however
// little is known. Put above its siblings, that row would hide them all.
constexpr NoticePattern NOTICE_PATTERNS[] = {
    {NoticeKind::group_created, true, false, false, true, "{a} created the group “{n}”",
     "أنشأ {a} المجموعة «{n}»"},
    {NoticeKind::group_created, true, false, false, false, "{a} created the group",
     "أنشأ {a} المجموعة"},
    {NoticeKind::group_created, false, false, false, true, "The group “{n}” was created",
     "تم إنشاء المجموعة «{n}»"},
    {NoticeKind::group_created, false, false, false, false, "The group was created",
     "تم إنشاء المجموعة"},
    {NoticeKind::member_added, true, true, false, false, "{a} added {m}", "أضاف {a} {m}"},
    {NoticeKind::member_added, false, true, false, false, "{m} was added", "تمت إضافة {m}"},
    {NoticeKind::member_added, true, false, false, false, "{a} added a member", "أضاف {a} عضوًا"},
    {NoticeKind::member_added, false, false, false, false, "A member was added", "تمت إضافة عضو"},
    {NoticeKind::member_removed, true, true, false, false, "{a} removed {m}", "أزال {a} {m}"},
    {NoticeKind::member_removed, false, true, false, false, "{m} was removed", "تمت إزالة {m}"},
    {NoticeKind::member_removed, true, false, false, false, "{a} removed a member",
     "أزال {a} عضوًا"},
    {NoticeKind::member_removed, false, false, false, false, "A member was removed",
     "تمت إزالة عضو"},
    {NoticeKind::member_left, false, false, false, false, "{w} left", "غادر {w}"},
    {NoticeKind::member_joined_link, false, false, false, false,
     "{w} joined using an invitation link", "انضم {w} باستخدام رابط دعوة"},
    {NoticeKind::subject_changed, true, false, true, true,
     "{a} changed the subject from “{o}” to “{n}”", "غيّر {a} اسم المجموعة من «{o}» إلى «{n}»"},
    {NoticeKind::subject_changed, true, false, false, true, "{a} changed the subject to “{n}”",
     "غيّر {a} اسم المجموعة إلى «{n}»"},
    {NoticeKind::subject_changed, true, false, false, false, "{a} changed the subject",
     "غيّر {a} اسم المجموعة"},
    {NoticeKind::subject_changed, false, false, true, true,
     "The subject was changed from “{o}” to “{n}”", "تم تغيير اسم المجموعة من «{o}» إلى «{n}»"},
    {NoticeKind::subject_changed, false, false, false, true, "The subject was changed to “{n}”",
     "تم تغيير اسم المجموعة إلى «{n}»"},
    {NoticeKind::subject_changed, false, false, false, false, "The subject was changed",
     "تم تغيير اسم المجموعة"},
    {NoticeKind::picture_changed, true, false, false, false, "{a} changed the group picture",
     "غيّر {a} صورة المجموعة"},
    {NoticeKind::picture_changed, false, false, false, false, "The group picture was changed",
     "تم تغيير صورة المجموعة"},
    {NoticeKind::number_changed, false, false, true, true,
     "{w} changed their number from {o} to {n}", "غيّر {w} رقمه من {o} إلى {n}"},
    {NoticeKind::number_changed, false, false, false, true, "{w} changed their number to {n}",
     "غيّر {w} رقمه إلى {n}"},
    {NoticeKind::number_changed, false, false, false, false, "{w} changed their number",
     "غيّر {w} رقمه"},
    {NoticeKind::security_code_changed, false, false, false, false,
     "The security code of {w} changed", "تغيّر رمز الأمان لـ{w}"},
    {NoticeKind::encryption, false, false, false, false,
     "Messages and calls are end-to-end encrypted", "الرسائل والمكالمات مشفّرة تمامًا بين الطرفين"},
    {NoticeKind::disappearing_on, true, false, false, true,
     "{a} turned on disappearing messages ({n})", "شغّل {a} الرسائل المؤقتة ({n})"},
    {NoticeKind::disappearing_on, true, false, false, false,
     "{a} turned on disappearing messages", "شغّل {a} الرسائل المؤقتة"},
    {NoticeKind::disappearing_on, false, false, false, true,
     "Disappearing messages were turned on ({n})", "تم تشغيل الرسائل المؤقتة ({n})"},
    {NoticeKind::disappearing_on, false, false, false, false,
     "Disappearing messages were turned on", "تم تشغيل الرسائل المؤقتة"},
    {NoticeKind::disappearing_off, true, false, false, false,
     "{a} turned off disappearing messages", "أوقف {a} الرسائل المؤقتة"},
    {NoticeKind::disappearing_off, false, false, false, false,
     "Disappearing messages were turned off", "تم إيقاف الرسائل المؤقتة"},
    {NoticeKind::blocked, false, false, false, false, "This contact was blocked",
     "تم حظر جهة الاتصال هذه"},
    {NoticeKind::unblocked, false, false, false, false, "This contact was unblocked",
     "تم إلغاء حظر جهة الاتصال هذه"},
};

// ar_one and ar_two are complete phrases that already express the number, while the other four
// forms are written after the digits.
struct NounForms {
  std::string_view en_one, en_many, ar_one, ar_two, ar_few, ar_many;
};
// In the order of Noun.
constexpr NounForms NOUN_FORMS[] = {
    {"message", "messages", "رسالة واحدة", "رسالتان", "رسائل", "رسالة"},
    {"chat", "chats", "محادثة واحدة", "محادثتان", "محادثات", "محادثة"},
    {"vote", "votes", "صوت واحد", "صوتان", "أصوات", "صوتًا"},
    {"day", "days", "يوم واحد", "يومان", "أيام", "يومًا"},
    {"hour", "hours", "ساعة واحدة", "ساعتان", "ساعات", "ساعة"},
    {"minute", "minutes", "دقيقة واحدة", "دقيقتان", "دقائق", "دقيقة"},
    {"second", "seconds", "ثانية واحدة", "ثانيتان", "ثوانٍ", "ثانية"},
};

// Starts on Sunday to match the result of weekday().
constexpr std::array<std::string_view, 7> AR_DAYS = {"الأحد",  "الاثنين", "الثلاثاء", "الأربعاء",
                                                     "الخميس", "الجمعة",  "السبت"};
constexpr std::array<std::string_view, 12> AR_MONTHS = {
    "يناير", "فبراير", "مارس",   "أبريل",  "مايو",   "يونيو",
    "يوليو", "أغسطس", "سبتمبر", "أكتوبر", "نوفمبر", "ديسمبر"};
constexpr std::array<std::string_view, 12> EN_MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Sakamoto's method: 0 is Sunday.
int weekday(const DateTime& d) {
  // One shift for each month, January first, for the weekdays by which the months before it move
  // the date.
  static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, so that a leap day affects only the dates
  // after it.
  const int y = d.year - (d.month < 3 ? 1 : 0);
  // For 5 March 2024: 2024 + 506 - 20 + 5 + 2 + 5 = 2522, and 2522 % 7 = 2, a Tuesday.
  const int w = (y + y / 4 - y / 100 + y / 400 + offsets[(d.month + 11) % 12] + d.day) % 7;
  // The remainder takes the sign of the dividend in C++, and day_label uses the result as an array
  // index, so a negative one is moved into 0 to 6.
  return w < 0 ? w + 7 : w;
}

}  // namespace

// The match is exact and case-sensitive: "EN" or "en-US" gives no language.
std::optional<Lang> lang_named(std::string_view name) {
  if (name == "en") return Lang::en;
  if (name == "ar") return Lang::ar;
  return std::nullopt;
}

// Here and in page_text whatever is not Arabic counts as English, whereas count_text and day_label
// treat whatever is not English as Arabic. Another Lang value would need its own branch in each of
// them.
std::string_view lang_code(Lang lang) { return lang == Lang::ar ? "ar" : "en"; }
std::string_view lang_dir(Lang lang) { return lang == Lang::ar ? "rtl" : "ltr"; }

std::string_view page_text(Lang lang, Text key) {
  // The index is not checked, so key must be a real text and not count_.
  const Texts& t = TABLE[static_cast<std::size_t>(key)];
  return lang == Lang::ar ? t.ar : t.en;
}

// Returns a string rather than a view because the fallback is the caller's own word, which may not
// live as long as the result.
std::string page_word(Lang lang, std::string_view word) {
  static constexpr std::array<Text, 10> WORDS = {Text::chat,    Text::group, Text::broadcast,
                                                 Text::archived, Text::pending, Text::sent,
                                                 Text::delivered, Text::read, Text::played,
                                                 Text::starred};
  for (Text key : WORDS) {
    // The English column doubles as the lookup key. Rewording one of these ten English texts stops
    // the match, and the Arabic pages would then show the raw word.
    if (page_text(Lang::en, key) == word) return std::string(page_text(lang, key));
  }
  return std::string(word);
}

// Works byte by byte, which leaves UTF-8 text intact: the bytes of multi-byte characters are never
// equal to an ASCII digit or comma.
std::string local_digits(Lang lang, std::string_view ascii) {
  if (lang != Lang::ar) return std::string(ascii);
  std::string out;
  for (char c : ascii) {
    if (c >= '0' && c <= '9') {
      // U+0660 ARABIC-INDIC DIGIT ZERO onwards: D9 A0 .. D9 A9.
      out += '\xD9';
      // '3' becomes D9 A3. Each digit grows to two bytes, so the result's size is no longer its
      // number of characters.
      out += static_cast<char>(0xA0 + (c - '0'));
    } else if (c == ',') {
      // Every comma is taken for a thousands separator, so text with ordinary commas should not
      // pass through here.
      out += "\xD9\xAC";  // U+066C ARABIC THOUSANDS SEPARATOR
    } else {
      out += c;
    }
  }
  return out;
}

std::string local_number(Lang lang, std::int64_t n) {
  // The sign is kept apart so that it does not count as a digit in the grouping: -1234 gives
  // "-1,234".
  const std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out = n < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three: 1234567 gets one
    // before the 2 and one before the 5. The test i > 0 prevents a leading comma in a number such
    // as 108534.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return local_digits(lang, out);
}

std::string count_text(Lang lang, std::int64_t n, Noun noun) {
  const NounForms& f = NOUN_FORMS[static_cast<std::size_t>(noun)];
  // Only exactly 1 takes the singular, so zero gives "0 messages".
  if (lang == Lang::en) return local_number(lang, n) + " " + std::string(n == 1 ? f.en_one : f.en_many);
  if (n == 1) return std::string(f.ar_one);
  if (n == 2) return std::string(f.ar_two);
  // From 3 on, the last two digits choose the form: 103 has tail 3 and takes ar_few, while 111 has
  // tail 11 and takes ar_many. Zero and 100 both have tail 0 and take ar_many too.
  const std::int64_t tail = n % 100;
  const std::string_view form = tail >= 3 && tail <= 10 ? f.ar_few : f.ar_many;
  return local_number(lang, n) + " " + std::string(form);
}

std::string_view notice_pattern(Lang lang, NoticeKind kind, bool has_actor, bool has_member,
                                bool has_old, bool has_new) {
  for (const NoticePattern& p : NOTICE_PATTERNS) {
    // A row is passed over only for a value it needs and lacks. For member_added with a member but
    // no actor, the first row fails on the actor and the second gives "{m} was added".
    if (p.kind != kind || (p.actor && !has_actor) || (p.member && !has_member) ||
        (p.old_value && !has_old) || (p.new_value && !has_new))
      continue;
    return lang == Lang::ar ? p.ar : p.en;
  }
  return {};
}

std::string day_label(Lang lang, const DateTime& day) {
  if (lang == Lang::en) return day.format("%A, %d %B %Y");
  // The Arabic date is put together from the tables here. The month is used without wrapping, so
  // it must be 1 to 12. to_string adds no grouping, which keeps a thousands separator out of the
  // year.
  return std::string(AR_DAYS[static_cast<std::size_t>(weekday(day))]) + "، " +
         local_digits(lang, std::to_string(day.day)) + " " +
         std::string(AR_MONTHS[static_cast<std::size_t>(day.month - 1)]) + " " +
         local_digits(lang, std::to_string(day.year));
}

std::string_view month_short(Lang lang, int month) {
  // Maps 1 to 12 onto 0 to 11 and wraps beyond them, so 0 gives December and 13 January.
  const auto i = static_cast<std::size_t>((month + 11) % 12);
  return lang == Lang::ar ? AR_MONTHS[i] : EN_MONTHS[i];
}

std::string clock_text(Lang lang, const DateTime& when) {
  std::string out;
  append_clock_text(out, lang, when);
  return out;
}

void append_clock_text(std::string& out, Lang lang, const DateTime& when) {
  // Outside 0 to 99 the digit arithmetic below would yield other characters: 100 / 10 added to '0'
  // is ':'. Such values go through format instead.
  const auto two_digits = [](int v) { return v >= 0 && v < 100; };
  if (!two_digits(when.hour) || !two_digits(when.minute)) {
    out += local_digits(lang, when.format("%H:%M"));
    return;
  }
  // 14:07 becomes '1', '4', ':', '0', '7'. The array has no terminating zero, so both uses below
  // pass its size.
  const char text[5] = {static_cast<char>('0' + when.hour / 10),
                        static_cast<char>('0' + when.hour % 10), ':',
                        static_cast<char>('0' + when.minute / 10),
                        static_cast<char>('0' + when.minute % 10)};
  // English needs no conversion, so the five characters go straight into out without a temporary
  // string.
  if (lang == Lang::en)
    out.append(text, sizeof text);
  else
    out += local_digits(lang, std::string_view(text, sizeof text));
}

}  // namespace talvex
