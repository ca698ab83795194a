// The conversion of a conversation into what templates read: escaping,
// citation tags, the numbering of tool calls, the checks, and both shapes.
#include <gtest/gtest.h>

#include <string>

#include "templating/conversion.hpp"
#include "templating/escaping.hpp"

namespace {

using namespace zelvan_orvale::templating;
using json = nlohmann::ordered_json;

// Parses the text and reads it as messages. A failure is recorded with the error's detail and
// yields an empty conversation, so later checks fail on content rather than on a missing value.
std::vector<Message> conversation(const char* text) {
  auto messages = read_messages(json::parse(text));
  EXPECT_TRUE(messages.ok()) << (messages.ok() ? "" : messages.error().detail());
  return messages.ok() ? messages.value() : std::vector<Message>{};
}

// Unlike conversation(), this assumes the text reads as documents and takes the value without
// checking.
std::vector<JsonObject> documents(const char* text) { return read_documents(json::parse(text)).value(); }

// ---- escaping

TEST(EscapeSpecialTokens, AppliesEntriesInKeyOrderEachOnTheOutputOfTheLast) {
  // Entries run in table order, each over the whole output of the one before. "<|A|>" first
  // becomes "[A]", which the second entry then turns into "(a)".
  SpecialTokenEscapes table{{"<|A|>", "[A]"}, {"[A]", "(a)"}, {"x", "y"}};
  EXPECT_EQ(escape_special_tokens("<|A|> and <|A|>, x", table), "(a) and (a), y");
  EXPECT_EQ(escape_special_tokens("plain", table), "plain");
  // Matches are taken left to right without overlap: in "aaa" the first two letters become "b" and
  // the last "a" is left, giving "ba".
  EXPECT_EQ(escape_special_tokens("aaa", {{"aa", "b"}}), "ba");  // left to right, no overlaps
  // An empty key matches at every position between characters and at both ends, so "ab" gets three
  // insertions.
  EXPECT_EQ(escape_special_tokens("ab", {{"", "-"}}), "-a-b-");
  EXPECT_EQ(escape_special_tokens("é", {{"", "-"}}), "-é-");  // before characters, not bytes
  // An empty table returns the text as it is.
  EXPECT_EQ(escape_special_tokens("<|A|>", {}), "<|A|>");
}

TEST(EscapeSpecialTokens, DocumentsHaveKeysAndStringsEscapedAtEveryDepthInOrder) {
  SpecialTokenEscapes table{{"<T>", "T"}};
  // Keys and strings are escaped at every depth, while numbers, booleans and null pass through;
  // the ordered JSON keeps the key order.
  json document = json::parse(R"({"z<T>": {"k<T>": ["a<T>", 1, true, null, 2.5]}, "a": "<T>"})");
  EXPECT_EQ(escape_document_special_tokens(document, table).dump(),
            R"({"zT":{"kT":["aT",1,true,null,2.5]},"a":"T"})");
  // Keys that become equal keep the first one's place and the last one's value.
  EXPECT_EQ(escape_document_special_tokens(json::parse(R"({"<T>": 1, "b": 2, "T": 3})"), table).dump(), R"({"T":3,"b":2})");
  json wide = json::object();
  // The members go straight into the ordered map's underlying vector, so building the input does
  // no duplicate-key search and stays linear itself.
  auto& members = static_cast<json::object_t::Container&>(wide.get_ref<json::object_t&>());
  for (int i = 0; i < 200000; ++i) members.emplace_back("k<T>" + std::to_string(i), i);
  json escaped = escape_document_special_tokens(wide, table);  // linear in the number of keys
  // No keys collide, so all 200000 remain, and the first is still first as "kT0".
  EXPECT_EQ(escaped.size(), 200000u);
  EXPECT_EQ(escaped.items().begin().key(), "kT0");
}

// ---- citation tags

TEST(BuildTextWithCitation, InsertsTagsAtCharacterIndices) {
  // Each citation becomes two entries: an opening one at start with no text and false, and a
  // closing one at end carrying the sources text and true. Positions are character indices into
  // the text.
  auto tags = [](std::size_t start, std::size_t end, std::string sources) {
    return std::vector<CitationInsertInfo>{{"", start, false}, {std::move(sources), end, true}};
  };
  // For 2..4 in "abcdef", "<co>" goes before "c" and the closing tag before "e".
  EXPECT_EQ(build_text_with_citation("abcdef", tags(2, 4, "0:[1,2]")), "ab<co>cd</co: 0:[1,2]>ef");
  // An end equal to the text's length writes the closing tag at the very end.
  EXPECT_EQ(build_text_with_citation("abcdef", tags(2, 6, "0:[1]")), "ab<co>cdef</co: 0:[1]>");
  EXPECT_EQ(build_text_with_citation("abcdef", tags(2, 7, "0:[1]")), "ab<co>cdef");  // past the end: dropped
  // "é" is one character though two bytes, so indices 1..2 wrap it exactly.
  EXPECT_EQ(build_text_with_citation("héllo", tags(1, 2, "1:[0]")), "h<co>é</co: 1:[0]>llo");
  // Where one citation ends and the next starts, both are written, whichever comes first in the list.
  auto adjacent = tags(2, 3, "0:[1]");
  auto first = tags(0, 2, "0:[0]");
  // The list now holds the citation at 2..3 before the one at 0..2, yet at index 2 the output
  // closes the first citation before opening the next.
  adjacent.insert(adjacent.end(), first.begin(), first.end());
  EXPECT_EQ(build_text_with_citation("abc", adjacent), "<co>ab</co: 0:[0]><co>c</co: 0:[1]>");
  // Citations cannot nest: of overlapping ones the first keeps its tags, and tags stay paired.
  auto overlapping = tags(0, 3, "0:[0]");
  auto inner = tags(1, 4, "0:[1]");
  overlapping.insert(overlapping.end(), inner.begin(), inner.end());
  // The second citation opens at 1 while the first is still open, so its opening is skipped, and
  // its closing at 4 is skipped too.
  EXPECT_EQ(build_text_with_citation("abcdef", overlapping), "<co>abc</co: 0:[0]>def");
  EXPECT_EQ(build_text_with_citation("abc", {}), "abc");
}

// ---- numbering

const char* const kToolRound = R"([
  {"role": "user", "content": [{"type": "text", "text": "q"}]},
  {"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}, {"id": "b", "name": "g", "parameters": "{}"}]},
  {"role": "tool", "tool_call_id": "a", "content": [{"type": "document", "document": {"id": "doc-1"}}, {"type": "text", "text": "t"}]},
  {"role": "tool", "tool_call_id": "b", "content": [{"type": "multipart", "multipart": [{"type": "text", "text": "t2", "document": {"id": "doc-2"}}]}]}])";

TEST(PromptRenderIds, NumbersToolCallsByFirstAppearanceAfterTheDocuments) {
  auto messages = conversation(kToolRound);
  // With no documents, tool calls are numbered from 0 in order of their ids. The second list has
  // one row per call holding each result item's document id, with "" for the text item that has
  // none. The id "doc-2" inside the multipart is counted even though its item is text.
  EXPECT_EQ(PromptRenderIds::from_messages(messages, {}),
            (PromptRenderIds{{"a", "b"}, {{"doc-1", ""}, {"doc-2"}}}));
  // The documents take number 0 and their own row, so "a" and "b" move to 1 and 2. The id 7 is not
  // a string and is recorded as "".
  EXPECT_EQ(PromptRenderIds::from_messages(messages, documents(R"([{"id": "top"}, {"id": 7}])")),
            (PromptRenderIds{{"", "a", "b"}, {{"top", ""}, {"doc-1", ""}, {"doc-2"}}}));
  // A tool message answering an id nobody called still gets the next number.
  EXPECT_EQ(PromptRenderIds::from_messages(conversation(R"([{"role": "tool", "tool_call_id": "x"}])"), {}),
            (PromptRenderIds{{"x"}, {{}}}));
}

TEST(PromptRenderIds, FillTheFiltersDocumentIdTable) {
  zelvan_orvale::parsing::FilterOptions options;
  // The table starts with an "old" row that with_message_history replaces entirely: the documents'
  // row first, then one row per tool call.
  options.with_document_id_table({{"old"}});
  with_message_history(options, conversation(kToolRound), documents(R"([{"id": "top"}])"));
  EXPECT_EQ(options.document_id_table, (std::vector<std::vector<std::string>>{{"top"}, {"doc-1", ""}, {"doc-2"}}));
}

// ---- conversion

// The template variable `name` for the conversation, as JSON: the template
// shape of the Liquid templates, or the Jinja shape (fmt5's with is_fmt5).
std::string variable(const RenderFmt4Options& options, const char* name, bool use_jinja, bool is_fmt5 = false) {
  // Only a copy is changed, so the caller's options keep their own use_jinja. A conversion error
  // comes back as "error: " followed by its display text, which lets tests compare shapes and
  // errors as plain strings.
  RenderFmt4Options chosen = options;
  chosen.use_jinja = use_jinja;
  auto input = is_fmt5 ? render_input_fmt5(chosen) : render_input_fmt4(chosen);
  if (!input) return "error: " + input.error().display();
  // dump() writes compact JSON with no spaces. The spaced separators inside the expected strings
  // come from strings the conversion itself wrote.
  return input.value().variables[name].dump();
}

// Builds options from JSON text for the messages and documents, plus an escape table.
RenderFmt4Options with_messages(const char* messages_text, const char* documents_text = "[]", SpecialTokenEscapes table = {}) {
  RenderFmt4Options options;
  options.messages = conversation(messages_text);
  options.documents = documents(documents_text);
  options.escaped_special_tokens = std::move(table);
  return options;
}

std::string template_shape(const char* messages_text, const char* documents_text = "[]", SpecialTokenEscapes table = {}) {
  return variable(with_messages(messages_text, documents_text, std::move(table)), "messages", false);
}

std::string jinja_shape(const char* messages_text, bool is_fmt5 = false) {
  return variable(with_messages(messages_text), "messages", true, is_fmt5);
}

TEST(MessagesToTemplate, ToolCallsAndTheirResultsInTemplateShape) {
  // In the template shape roles are upper case, and every message has tool_calls, content and
  // tool_results. Tool calls are JSON strings with ", " and ": " and carry their number as a
  // string, while results carry it as an integer. A document item is written as its own JSON and a
  // text item as {"content": text). A multipart is written as a list of its items in that form,
  // with the nested document id left out.
  EXPECT_EQ(template_shape(kToolRound),
            R"([{"role":"USER","tool_calls":[],"content":[{"type":"text","data":"q"}],"tool_results":[]},)"
            R"({"role":"CHATBOT","tool_calls":["{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {}}",)"
            R"("{\"tool_call_id\": \"1\", \"tool_name\": \"g\", \"parameters\": {}}"],"content":[],"tool_results":[]},)"
            R"({"role":"TOOL","tool_calls":[],"content":[],"tool_results":[)"
            R"({"tool_call_id":0,"documents":["{\"id\": \"doc-1\"}","{\"content\": \"t\"}"]},)"
            R"({"tool_call_id":1,"documents":["[{\"content\": \"t2\"}]"]}]}])");
  // With a document, number 0 is the documents' own.
  EXPECT_NE(template_shape(kToolRound, R"([{"id": "top"}])").find(R"(\"tool_call_id\": \"1\", \"tool_name\": \"f\")"),
            std::string::npos);
}

TEST(MessagesToTemplate, ToolMessagesAnsweringOneCallAddToOneResultWithinARun) {
  // Adjacent tool messages answering "a" merge into one TOOL message with one result holding both
  // documents. The user message ends the run, so the third opens a new TOOL message, still
  // numbered 0.
  EXPECT_EQ(template_shape(R"([
    {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "1"}]},
    {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "2"}]},
    {"role": "user"},
    {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "3"}]}])"),
            R"([{"role":"TOOL","tool_calls":[],"content":[],"tool_results":[)"
            R"({"tool_call_id":0,"documents":["{\"content\": \"1\"}","{\"content\": \"2\"}"]}]},)"
            R"({"role":"USER","tool_calls":[],"content":[],"tool_results":[]},)"
            R"({"role":"TOOL","tool_calls":[],"content":[],"tool_results":[{"tool_call_id":0,"documents":["{\"content\": \"3\"}"]}]}])");
}

TEST(MessagesToTemplate, EscapesCallerTextButNotTheSystemsOrPlaceholders) {
  SpecialTokenEscapes table{{"<|T|>", "T"}};
  // The system text is left unescaped, and so is the image's template_placeholder. User text and
  // everything in the tool message, document keys included, is escaped. The item of unknown type
  // is dropped.
  EXPECT_EQ(template_shape(R"([
    {"role": "system", "content": [{"type": "text", "text": "<|T|>"}]},
    {"role": "user", "content": [{"type": "text", "text": "<|T|>"}, {"type": "image", "image": {"template_placeholder": "<|T|>"}},
                                 {"type": "unknown", "text": "skipped"}]},
    {"role": "tool", "tool_call_id": "x", "content": [{"type": "text", "text": "<|T|>"}, {"type": "document", "document": {"<|T|>": "<|T|>"}}]}])",
                           "[]", table),
            R"([{"role":"SYSTEM","tool_calls":[],"content":[{"type":"text","data":"<|T|>"}],"tool_results":[]},)"
            R"({"role":"USER","tool_calls":[],"content":[{"type":"text","data":"T"},{"type":"image","data":"<|T|>"}],"tool_results":[]},)"
            R"({"role":"TOOL","tool_calls":[],"content":[],"tool_results":[{"tool_call_id":0,"documents":["{\"content\": \"T\"}","{\"T\": \"T\"}"]}]}])");
}

TEST(MessagesToTemplate, WritesCitationsIntoThinkingAndAnswer) {
  const char* cited = R"([{"role": "chatbot", "content": [{"type": "thinking", "thinking": "plan it"}, {"type": "text", "text": "the answer"}],
    "citations": [{"start_index": 4, "end_index": 10, "text": "answer", "is_thinking": false,
                   "sources": [{"tool_call_index": 1, "tool_result_indices": [0]}, {"tool_call_index": 2, "tool_result_indices": [1]},
                               {"tool_call_index": 1, "tool_result_indices": [3]}]},
                  {"start_index": 0, "end_index": 4, "text": "plan", "is_thinking": true,
                   "sources": [{"tool_call_index": 0, "tool_result_indices": [0, 1]}]}]}])";
  // The thinking citation goes into the thinking item and the other into the text item, each
  // indexed into its own item's text: 4..10 of "the answer" is "answer". Sources are grouped by
  // tool call index in ascending order, with the indices of equal calls joined, giving
  // 1:[0,3],2:[1]. With no sources at all the closing tag reads "</co: >".
  EXPECT_EQ(template_shape(cited),
            R"([{"role":"CHATBOT","tool_calls":[],"content":[{"type":"thinking","data":"<co>plan</co: 0:[0,1]> it"},)"
            R"({"type":"text","data":"the <co>answer</co: 1:[0,3],2:[1]>"}],"tool_results":[]}])");
  // One content item takes every citation, thinking or not.
  EXPECT_EQ(template_shape(R"([{"role": "chatbot", "content": [{"type": "text", "text": "ab"}],
    "citations": [{"start_index": 0, "end_index": 1, "text": "a", "is_thinking": true, "sources": []}]}])"),
            R"([{"role":"CHATBOT","tool_calls":[],"content":[{"type":"text","data":"<co>a</co: >b"}],"tool_results":[]}])");
}

// A rejected conversation, paired with the display text of the error it must produce.
struct Rejected {
  const char* messages;
  const char* display;
};

class ConversionErrors : public testing::TestWithParam<Rejected> {};

// In the last case the content error is reported even though the same message also holds
// unparsable tool-call parameters.
TEST_P(ConversionErrors, AreReportedForTheFirstFaultyMessage) {
  EXPECT_EQ(template_shape(GetParam().messages), std::string("error: ") + GetParam().display);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Messages, ConversionErrors, testing::Values(
  Rejected{R"([{"role": "user"}, {"role": "tool"}])", "Template validation error: tool message[1] missing tool_call_id"},
  Rejected{R"([{"role": "chatbot", "tool_calls": [{"id": "", "name": "f", "parameters": "{}"}]}])", "Template validation error: message[0] has tool call with empty id"},
  Rejected{R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]}, {"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]}])", "Template validation error: message[1] has duplicate tool call id: a"},
  Rejected{R"([{"role": "user", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]}])", "Template validation error: tool calls are only supported for chatbot/assistant messages"},
  Rejected{R"([{"role": "user", "content": [{"type": "document", "document": {}}]}])", "Template validation error: content type object is not supported for non-tool messages"},
  Rejected{R"([{"role": "system", "content": [{"type": "multipart", "multipart": []}]}])", "Template validation error: content type multipart is not supported for non-tool messages"},
  Rejected{R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "unknown"}]}])", "Template validation error: invalid content type"},
  Rejected{R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "text"}]}])", "Template validation error: text content type must have text field"},
  Rejected{R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "thinking", "thinking": "x"}]}])", "Template validation error: thinking content type cannot be used in tool messages"},
  Rejected{R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "image"}]}])", "Template validation error: image content type must have image field"},
  Rejected{R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "document"}]}])", "Template validation error: document content type must have document field"},
  Rejected{R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "multipart"}]}])", "Template validation error: multipart content type must have multipart field"},
  Rejected{R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "multipart", "multipart": [{"type": "text", "text": "x"}, {"type": "document", "document": {}}]}]}])", "Template validation error: document content cannot be nested in multipart content"},
  Rejected{R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "multipart", "multipart": [{"type": "multipart", "multipart": []}]}]}])", "Template validation error: multipart content cannot be nested in other multipart content"},
  Rejected{R"([{"role": "chatbot", "content": [{"type": "document", "document": {}}], "tool_calls": [{"id": "a", "name": "f", "parameters": "{oops"}]}])", "Template validation error: content type object is not supported for non-tool messages"}
));
// clang-format on

TEST(MessagesToTemplate, ToolCallArgumentsThatAreNotJsonAreAJsonError) {
  // Called directly with no documents and no escapes. The parameters "{oops" pass validation and
  // then fail to parse, which gives a JSON error whose text starts with the JSON library's
  // parse_error.
  auto converted = messages_to_template(
      conversation(R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{oops"}]}])"), {}, {});
  ASSERT_FALSE(converted.ok());
  EXPECT_EQ(converted.error().kind(), zelvan_orvale::ErrorKind::Json);
  EXPECT_TRUE(converted.error().display().starts_with("JSON serialization error: [json.exception.parse_error"));
}

// ---- Jinja shape

TEST(ConvertMessagesForJinja, LaysOutToolCallsContentAndResultsAsChatTemplatesExpect) {
  // In the Jinja shape a chatbot's tool calls are objects with the number as a string id, type
  // "function" and parsed arguments, and here the name's quotes are backslash-escaped. The first
  // text of this chatbot message with tool calls comes out as thinking. Tool messages keep a
  // lower-case role, an integer tool_call_id and each item as a document with data, and they are
  // not merged; the unknown id "b" takes 1. Image items carry the placeholder as both data and
  // image.
  EXPECT_EQ(jinja_shape(R"([
    {"role": "chatbot", "content": [{"type": "text", "text": "plan"}, {"type": "text", "text": "more"}],
     "tool_calls": [{"id": "a", "name": "say\"hi\"", "parameters": "{\"q\": [1, 2.5]}"}]},
    {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "r1"}]},
    {"role": "tool", "tool_call_id": "b", "content": [{"type": "document", "document": {"x": 1}}]},
    {"role": "user", "content": [{"type": "image", "image": {"template_placeholder": "<img>"}}]}])"),
            R"([{"role":"CHATBOT","tool_calls":[{"id":"0","type":"function","function":{"name":"say\\\"hi\\\"","arguments":{"q":[1,2.5]}}}],)"
            R"("content":[{"type":"thinking","data":"plan","thinking":"plan"},{"type":"text","data":"more","text":"more"}],"tool_results":[]},)"
            R"({"role":"tool","tool_call_id":0,"content":[{"type":"document","document":{"data":{"content":"r1"}}}]},)"
            R"({"role":"tool","tool_call_id":1,"content":[{"type":"document","document":{"data":{"x":1}}}]},)"
            R"({"role":"USER","tool_calls":[],"content":[{"type":"image","data":"<img>","image":"<img>"}],"tool_results":[]}])");
  // fmt5 keeps tool names as they are; its templates escape them as XML attributes.
  EXPECT_NE(jinja_shape(R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "say\"hi\"", "parameters": "{}"}]}])", true)
                .find(R"("name":"say\"hi\"")"),
            std::string::npos);
}

TEST(ToolsAndDocuments, InBothShapes) {
  RenderFmt4Options options;
  options.available_tools = {
      Tool{"web \"search\"", "Finds\npages", json::parse(R"({"type": "object", "properties": {"q": {"type": "string"}}})")}};
  // The template shape writes the name's quotes and the description's newline as backslash
  // escapes, and the schema as a spaced JSON string. The Jinja shape makes the same text changes
  // but keeps the schema as an object under parameters.
  EXPECT_EQ(variable(options, "available_tools", false),
            R"([{"name":"web \\\"search\\\"","definition":{"description":"Finds\\npages",)"
            R"("json_schema":"{\"type\": \"object\", \"properties\": {\"q\": {\"type\": \"string\"}}}"}}])");
  EXPECT_EQ(variable(options, "available_tools", true),
            R"([{"type":"function","function":{"name":"web \\\"search\\\"","description":"Finds\\npages",)"
            R"("parameters":{"type":"object","properties":{"q":{"type":"string"}}}}}])");
  // Documents are escaped with the table. The template shape writes each as a spaced JSON string,
  // keeping "é" and 1.0 as written, while the Jinja shape keeps them as objects; an empty document
  // stays {}.
  options = with_messages("[]", R"([{}, {"title": "é <|T|>", "n": 1.0}])", {{"<|T|>", "T"}});
  EXPECT_EQ(variable(options, "documents", false), R"(["{}","{\"title\": \"é T\", \"n\": 1.0}"])");
  EXPECT_EQ(variable(options, "documents", true), R"([{},{"title":"é T","n":1.0}])");
}

}  // namespace
