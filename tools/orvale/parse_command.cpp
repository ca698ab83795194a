// `orvale parse`: runs a model output through the stream filter.
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_support.hpp"
#include "commands.hpp"
#include "zelvan_orvale/parsing/filter.hpp"
#include "zelvan_orvale/parsing/json.hpp"
#include "zelvan_orvale/templating/render.hpp"

namespace orvale_cli {
namespace {

using zelvan_orvale::parsing::Filter;
using zelvan_orvale::parsing::FilterAggregatedResult;
using zelvan_orvale::parsing::FilterOptions;

constexpr const char* kUsage =
    "usage: orvale parse [options] [FILE]\n"
    "\n"
    "Runs a model output (FILE, or standard input when FILE is absent or '-') through\n"
    "the stream filter and prints the aggregated result as JSON.\n"
    "\n"
    "input:\n"
    "  --pieces           FILE holds a JSON list of strings, written one by one\n"
    "  --split-bytes N    write FILE in pieces of N bytes (default: one write)\n"
    "  --whole            process the output whole, split at special tokens\n"
    "  --stream           print one JSON line per write, then one for the final flush\n"
    "options (presets apply in the order given and add to each other):\n"
    "  --preset NAME      fmt3, fmt4, fmt5, rag, multi-hop or search-query\n"
    "  --no-tools         tool markup is plain text; held text is flushed at the end of reasoning\n"
    "  --start-in-answer  start in grounded-answer mode\n"
    "  --chunk-size N     hand text over every N writes\n"
    "  --inclusive-stop S, --exclusive-stop S   stop sequences (repeatable)\n"
    "  --remove-token T   remove a special token\n"
    "  --history CONFIG   a render configuration (as for 'orvale render'): citation sources\n"
    "                     carry the document ids of its messages and documents\n"
    "  --left-trimmed, --right-trimmed, --stream-tool-actions, --stream-processed-params,\n"
    "  --stream-non-grounded-answer\n"
    "  --zorl-decode-xml-text on|off, --zorl-nested-xml on|off\n";

// Everything run_parse needs. The filter options are built up while arguments are read, stop
// sequences are gathered until the end, and the remaining fields decide how the input is cut into
// writes; split_bytes 0 means one write.
struct ParseRequest {
  FilterOptions options;
  std::vector<std::string> inclusive_stops;
  std::vector<std::string> exclusive_stops;
  std::string input_path = "-";
  bool pieces = false;
  bool whole = false;
  bool stream = false;
  std::size_t split_bytes = 0;
};

// Presets are applied in argument order onto the same options object, after whatever earlier
// arguments set. An unknown name is a UsageError (status 2).
void apply_preset(FilterOptions& options, std::string_view name) {
  if (name == "fmt3") options.fmt3();
  else if (name == "fmt4") options.fmt4();
  else if (name == "fmt5") options.fmt5();
  else if (name == "rag") options.handle_rag();
  else if (name == "multi-hop") options.handle_multi_hop();
  else if (name == "search-query") options.handle_search_query();
  else throw UsageError("unknown preset '" + std::string(name) + "'");
}

// The document ids of a render configuration's conversation, numbered as the
// renderer numbers its tool calls.
void apply_history(FilterOptions& options, const std::string& config_path) {
  namespace templating = zelvan_orvale::templating;
  // A configuration that cannot be read, parsed or converted raises std::runtime_error, which main
  // reports with status 1 rather than as a usage error.
  auto config = templating::parse_json_config(read_file(config_path));
  if (!config) throw std::runtime_error(config_path + ": " + config.error().detail());
  const auto& object = config.value();
  // A missing key, or a configuration that is not a JSON object, is read as an empty array.
  auto member = [&](const char* key) { return object.is_object() && object.contains(key) ? object[key] : nlohmann::ordered_json::array(); };
  auto messages = templating::read_messages(member("messages"));
  if (!messages) throw std::runtime_error(config_path + ": messages" + messages.error().detail());
  auto documents = templating::read_documents(member("documents"));
  if (!documents) throw std::runtime_error(config_path + ": documents" + documents.error().detail());
  templating::with_message_history(options, messages.value(), documents.value());
}

// Only the exact strings "on" and "off" are accepted; "ON" or "1" is a UsageError.
bool on_off(ArgCursor& cursor, std::string_view option) {
  std::string value = cursor.value_of(option);
  if (value != "on" && value != "off") throw UsageError(std::string(option) + " is on or off");
  return value == "on";
}

// Returns false when the arguments only asked for help.
bool read_arguments(std::span<char* const> args, ParseRequest& request) {
  // Options and the input path may come in any order. A bare "-" is taken as the path because only
  // arguments starting with "--" are options.
  ArgCursor cursor(args);
  bool have_path = false;
  while (!cursor.done()) {
    std::string_view arg = cursor.next();
    FilterOptions& o = request.options;
    // Help stops reading at once. Arguments after it are not checked, and those before it have
    // already been applied, including any --history file read.
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return false;
    }
    // Filter options are applied as each argument is met, so later options and presets act on top
    // of what earlier ones set.
    if (arg == "--preset") apply_preset(o, cursor.value_of(arg));
    else if (arg == "--pieces") request.pieces = true;
    else if (arg == "--split-bytes") request.split_bytes = cursor.size_value_of(arg);
    else if (arg == "--whole") request.whole = true;
    else if (arg == "--stream") request.stream = true;
    else if (arg == "--no-tools") o.no_tools();
    else if (arg == "--start-in-answer") o.start_in_answer();
    else if (arg == "--chunk-size") o.with_chunk_size(cursor.size_value_of(arg));
    else if (arg == "--inclusive-stop") request.inclusive_stops.push_back(cursor.value_of(arg));
    else if (arg == "--exclusive-stop") request.exclusive_stops.push_back(cursor.value_of(arg));
    else if (arg == "--remove-token") o.remove_token(cursor.value_of(arg));
    else if (arg == "--history") apply_history(o, cursor.value_of(arg));
    else if (arg == "--left-trimmed") o.with_left_trimmed();
    else if (arg == "--right-trimmed") o.with_right_trimmed();
    else if (arg == "--stream-tool-actions") o.with_stream_tool_actions();
    else if (arg == "--stream-processed-params") o.with_stream_processed_params();
    else if (arg == "--stream-non-grounded-answer") o.with_stream_non_grounded_answer();
    else if (arg == "--zorl-decode-xml-text") o.with_zorl_decode_xml_text(on_off(cursor, arg));
    else if (arg == "--zorl-nested-xml") o.with_zorl_nested_xml(on_off(cursor, arg));
    else if (arg.starts_with("--")) throw UsageError("unknown option " + std::string(arg) + "\n" + kUsage);
    else if (!have_path) {
      // Only the first bare argument is the input path; a second one is a UsageError.
      request.input_path = arg;
      have_path = true;
    } else {
      throw UsageError("unexpected argument " + std::string(arg));
    }
  }
  // Stop sequences from repeated options are collected over the whole command line and handed over
  // in one call per kind. With none given, the options are left untouched.
  if (!request.inclusive_stops.empty()) request.options.with_inclusive_stops(request.inclusive_stops);
  if (!request.exclusive_stops.empty()) request.options.with_exclusive_stops(request.exclusive_stops);
  return true;
}

// Turns the input into the sequence of writes: the strings of a JSON list with --pieces, otherwise
// the whole input or consecutive slices of split_bytes bytes. For example, a 10-byte input with
// --split-bytes 4 gives pieces of 4, 4 and 2 bytes. An empty input gives one empty piece when
// unsplit, but none when split.
std::vector<std::string> pieces_of(const ParseRequest& request, std::string input) {
  if (request.pieces) {
    // Malformed JSON throws from parse, and a non-string element throws from get<std::string>.
    // Both are std::exception subclasses that main reports with status 1.
    auto list = nlohmann::json::parse(input);
    if (!list.is_array()) throw std::runtime_error("--pieces needs a JSON list of strings");
    std::vector<std::string> pieces;
    for (const auto& piece : list) pieces.push_back(piece.get<std::string>());
    return pieces;
  }
  if (request.split_bytes == 0) return {std::move(input)};
  std::vector<std::string> pieces;
  for (std::size_t pos = 0; pos < input.size(); pos += request.split_bytes) pieces.push_back(input.substr(pos, request.split_bytes));
  return pieces;
}

// Invalid UTF-8 in the result's strings is replaced instead of making dump throw. Indent 2
// pretty-prints; -1 gives one compact line per result, as --stream output needs.
void print(const FilterAggregatedResult& result, int indent) {
  nlohmann::ordered_json json = result;
  std::cout << json.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

}  // namespace

// One Filter is driven in one of three ways. With --whole, the text goes in at once and is split
// only at special tokens. By default, all pieces go in one call that yields a single aggregated
// result. With --stream, one compact line is printed per write, then one for the final flush.
int run_parse(std::span<char* const> args) {
  ParseRequest request;
  if (!read_arguments(args, request)) return 0;
  std::string input = read_file(request.input_path);
  Filter filter(request.options);
  // --whole never splits the input, so --pieces, --split-bytes and --stream have no effect with
  // it.
  if (request.whole) {
    print(filter.process_full_text(input), 2);
    return 0;
  }
  std::vector<std::string> pieces = pieces_of(request, std::move(input));
  if (!request.stream) {
    print(filter.process_full(pieces), 2);
    return 0;
  }
  // Each line aggregates only what that one write produced. The last line comes from
  // flush_partials, after every piece has been written.
  for (const auto& piece : pieces) print(zelvan_orvale::parsing::aggregate(filter.write_text(piece)), -1);
  print(filter.flush_partials(), -1);
  return 0;
}

}  // namespace orvale_cli
