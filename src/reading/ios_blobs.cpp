#include "reading/ios_blobs.h"

#include <array>
#include <cstdint>
#include <utility>

#include "reading/protobuf.h"
#include "sources/plist.h"

namespace talvex {
namespace {

constexpr std::string_view BINARY_PLIST_MAGIC = "bplist00";

// The fields of the messenger's message content that hold each kind of media, so that a quote
// of a picture is told as one even when no text came with it.
constexpr std::array<std::pair<std::uint32_t, MessageKind>, 8> CONTENT_KINDS{{
    {3, MessageKind::image},
    {4, MessageKind::contact},
    {5, MessageKind::location},
    {7, MessageKind::document},
    {8, MessageKind::audio},
    {9, MessageKind::video},
    {26, MessageKind::sticker},
    {6, MessageKind::text},  // text with a link preview or a quote of its own
}};

// Fills text and kind from quoted message content; false when it does not parse.
bool read_content(std::string_view content, StoredQuote& quote) {
  std::optional<std::vector<ProtoField>> fields = proto_fields(content);
  if (!fields) return false;
  if (auto text = proto_bytes(content, {1})) {
    quote.text = std::string(*text);
    quote.kind = MessageKind::text;
    return true;
  }
  for (const auto& [number, kind] : CONTENT_KINDS) {
    for (const ProtoField& field : *fields) {
      if (field.number != number || field.wire != WireType::length) continue;
      quote.kind = kind;
      if (kind == MessageKind::text)
        quote.text = std::string(proto_bytes(field.bytes, {1}).value_or(""));
      return true;
    }
  }
  return true;
}

std::optional<StoredQuote> protobuf_quote(std::string_view metadata) {
  if (!proto_fields(metadata)) return std::nullopt;
  std::optional<std::string_view> stanza = proto_bytes(metadata, {5});
  std::optional<std::string_view> sender = proto_bytes(metadata, {6});
  std::optional<std::string_view> content = proto_bytes(metadata, {19});
  if (!stanza && !sender && !content) return std::nullopt;
  StoredQuote quote;
  quote.stanza_id = std::string(stanza.value_or(""));
  quote.sender_jid = std::string(sender.value_or(""));
  // A damaged content keeps the link to the original, which tells the rest.
  if (content) read_content(*content, quote);
  return quote;
}

std::optional<StoredQuote> plist_quote(std::string_view metadata) {
  std::optional<Plist> plist;
  try {
    plist = Plist::parse(metadata, "A quoted message");
  } catch (const PlistRefused&) {
    return std::nullopt;
  }
  if (!plist) return std::nullopt;
  const PlistNode root = plist->root();
  std::optional<std::string> sender = root["senderJID"].as_string();
  std::optional<std::string> content = root["quotedMessageData"].as_data();
  if (!sender && !content) return std::nullopt;
  StoredQuote quote;
  quote.sender_jid = sender.value_or("");
  if (content) read_content(*content, quote);
  return quote;
}

std::optional<StoredReaction> read_reaction(std::string_view entry) {
  if (!proto_fields(entry)) return std::nullopt;
  StoredReaction reaction;
  if (auto reactor = proto_bytes(entry, {1})) {
    reaction.reactor_jid = packed_jid(*reactor);
    if (!reaction.reactor_jid) return std::nullopt;
  }
  std::optional<std::string_view> emoji = proto_bytes(entry, {2, 2});
  if (!emoji || emoji->empty()) return std::nullopt;
  reaction.emoji = std::string(*emoji);
  if (auto millis = proto_varint(entry, {2, 3}))
    reaction.unix_time = static_cast<double>(*millis) / 1000.0;
  return reaction;
}

}  // namespace

std::optional<StoredQuote> stored_quote(std::string_view metadata) {
  if (metadata.substr(0, BINARY_PLIST_MAGIC.size()) == BINARY_PLIST_MAGIC)
    return plist_quote(metadata);
  return protobuf_quote(metadata);
}

std::vector<StoredReaction> stored_reactions(std::string_view receipt_info) {
  std::vector<StoredReaction> out;
  for (std::string_view entry : proto_repeated(receipt_info, 7))
    if (std::optional<StoredReaction> reaction = read_reaction(entry)) out.push_back(*reaction);
  return out;
}

}  // namespace talvex
