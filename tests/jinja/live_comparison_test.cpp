// Renders small templates of our own with our engine and with Python's
// Jinja2 (through jinja2_reference.py) in the same chat-host environment,
// and requires the same text, or a failure of the same kind on both sides.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>  // getpid, to keep parallel runs apart
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jinja/jinja.hpp"

namespace jinja = zelvan_orvale::jinja;
using json = nlohmann::ordered_json;

namespace {

// One row of the comparison table, rendered twice: by our engine and by Python's Jinja2. The table
// order is the contract between the two sides. The reference results come back as a list and are
// matched to rows by position alone, so every row must reach the reference renderer and produce
// exactly one result.
struct LiveCase {
  // Label shown through SCOPED_TRACE on every failure in this row's iteration. The comparison
  // never reads it and it is not sent to Python, so two rows with the same name would still both
  // run but be hard to tell apart in the output.
  const char* name;
  // Template text given unchanged to both engines. It goes into the request JSON as a string, and
  // in our run it goes straight to Environment::parse. Syntax errors therefore surface at parse
  // time on our side and are compared like any other failure.
  const char* source;
  // Parsed with nlohmann's ordered_json twice: once for the request sent to Python, and again for
  // each render on our side. Malformed text here throws during request building, before any case
  // runs. Because it is reparsed per render, cases that mutate their context, such as
  // json_members_keep_identity calling m.update, cannot affect later rows.
  const char* variables;  // a JSON object
};

// Shared chat-shaped context for the rows that pass it. The three raw-string pieces are adjacent
// literals, so they join into one JSON object text. It holds several edge cases: a user message
// with HTML tags and escaped quotes, an assistant message whose content is null and whose tool
// call arguments are an object rather than a string, a tool message whose content is itself JSON
// text, and a tool description with a non-ASCII character. Rows like selectattr_rejectattr and
// tojson_of_context depend on exactly this shape.
const char* const kChat =
    R"({"messages": [{"role": "system", "content": "Be brief."}, {"role": "user", "content": "Hi <b>\"you\"</b>"},)"
    R"( {"role": "assistant", "content": null, "tool_calls": [{"id": "c1", "function": {"name": "f", "arguments": {"x": 1}}}]},)"
    R"( {"role": "tool", "content": "{\"ok\": true}"}], "tools": [{"name": "f", "description": "Fé"}], "flag": true})";

// clang-format off
const LiveCase kCases[] = {
  // ---- whitespace control and raw text
  {"trim_and_lstrip", "<ul>\n  {% for x in xs %}\n  <li>{{ x }}</li>\n  {% endfor %}\n</ul>\n", R"({"xs": [1, 2]})"},
  {"dash_strips_both_ways", "a  \n  {{- 'b' -}}  \n  c {#- note -#}  d", "{}"},
  {"plus_keeps_lstrip", "x\n    {%+ if true %}y{% endif %}\n", "{}"},
  {"plus_keeps_trim", "{% if true +%}\nline\n{% endif %}", "{}"},
  {"comment_trimmed", "a\n{# comment #}\nb\n  {# indented #}\nc", "{}"},
  {"raw_block", "{% raw %}{{ not parsed }}{% endraw %}\n  {%- raw -%}  x  {%- endraw %}", "{}"},
  {"trailing_newline_dropped", "line\n\n", "{}"},
  {"crlf_becomes_lf", "a\r\n{% if true %}\r\nb\r\n{% endif %}\r\nc", "{}"},
  {"variable_tag_not_lstripped", "x\n    {{ 'v' }}\n", "{}"},
  {"unicode_whitespace_dash", "a\u3000\u00a0{{- 'b' }}", "{}"},

  // ---- printing and Python's str()
  {"none_bool_float", "{{ none }} {{ true }} {{ 1.0 }} {{ 1e16 }} {{ 0.1 + 0.2 }} {{ 1.5e-7 }} {{ 2 ** 0.5 }}", "{}"},
  {"containers_repr", R"({{ [1, 'a', none, true, 1.5, {'k': "it's"}] }} {{ (1,) }} {{ () }} {{ {'a': [1, (2, 3)]} }})", "{}"},
  {"string_repr_escapes", R"({{ ['tab\there', "q'uote", 'both\'"', '\x01\u200b\u00a0é'] }})", "{}"},
  {"undefined_prints_empty", "[{{ missing }}][{{ missing.attr is defined }}][{{ {}.x }}]", "{}"},
  {"json_values", "{{ messages[1].content }}|{{ messages[2].content }}|{{ messages[2].tool_calls[0].function.arguments }}", kChat},
  {"json_containers_printed_unconverted", "{{ v }}|{{ v|string }}|{{ v.b }}|{{ v.a ~ '' }}|{{ [v.b] }}",
   R"({"v": {"a": [1, -2, 1.5, 1e20, null, true, "it's", "q\"'", "\t\u00e9\u200b\\", [], {}], "b": {"k": [{"x": "y"}]}}})"},

  // ---- arithmetic and operators
  {"integer_division_family", "{{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % -3 }} {{ -7 % 3 }} {{ 7 / 2 }} {{ 2 ** 10 }} {{ 2 ** -1 }}", "{}"},
  {"float_division_family", "{{ 7.5 // 2 }} {{ -7.5 % 2 }} {{ 1 / 3 }} {{ -0.0 }} {{ 10 / 4 * 2 }}", "{}"},
  {"integer_edges_stay_exact", "{{ (-9223372036854775807-1) % 7 }} {{ (-9223372036854775807-1) % -1 }} {{ [1, 2, 3][::(-9223372036854775807-1)] }} {{ 'abc'[2::-9223372036854775807] }} {{ [1, 2, 3][1::9223372036854775807] }}", "{}"},
  {"float_power_overflow_fails", "{{ 10.0 ** 400 }}", "{}"},
  {"string_operators", "{{ 'ab' * 3 }} {{ 3 * 'x' }} {{ 'a' ~ 1 ~ none ~ [1] }} {{ 'x' in 'xyz' }} {{ 'q' not in 'xyz' }}", "{}"},
  {"list_operators", "{{ [1] + [2] }} {{ [0] * 3 }} {{ 2 in [1, 2] }} {{ (1, 2) + (3,) }}", "{}"},
  {"comparison_chain", "{{ 1 < 2 < 3 }} {{ 3 > 2 > 2 }} {{ 1 == 1.0 }} {{ true == 1 }} {{ 'a' < 'b' }} {{ [1, 2] < [1, 3] }}", "{}"},
  {"and_or_return_operands", "{{ 0 or 'x' }} {{ 'a' and 'b' }} {{ none or none }} {{ not '' }}", "{}"},
  {"conditional_expression", "{{ 'y' if flag else 'n' }}{{ 'only' if false }}{{ 1 if none else 2 if true else 3 }}", kChat},
  {"unary_minus_binds_before_filters", "{{ -3|abs }} {{ -(3|abs) }} {{ +2 }}", "{}"},
  {"markup_concatenation_escapes", "{{ '<b>'|safe + '<i>' }} {{ '<i>' + '<b>'|safe }} {{ ('<b>'|safe + '&')|length }}", "{}"},
  {"printed_sums_mix_types", "{{ 1 + 2 + 0.5 }} {{ 'a' + 'b' + '<c>'|safe + '&' }} {{ '<'|safe + 'a' + 'b' }} {{ x ~ 'y' ~ 2 }} {{ [1] + [2] + [3] }}", R"({"x": "<x>"})"},
  {"printed_sum_fails_after_text", "before {{ 'a' + 'b' + 3 }}", "{}"},
  {"str_plus_list_fails", "{{ 'a' + [1] }}", "{}"},
  {"str_plus_none_fails", "{{ 'a' + none }}", "{}"},
  {"dict_plus_dict_fails", "{{ {} + {} }}", "{}"},
  {"str_plus_undefined_fails", "{{ 'a' + missing }}", "{}"},
  {"undefined_attribute_fails", "{{ missing.attr }}", "{}"},
  {"undefined_call_fails", "{{ missing() }}", "{}"},
  {"ordering_mixed_types_fails", "{{ 1 < 'a' }}", "{}"},
  {"division_by_zero_fails", "{{ 1 // 0 }}", "{}"},
  {"in_none_fails", "{{ 'a' in none }}", "{}"},
  {"int_in_string_fails", "{{ 1 in 'abc' }}", "{}"},
  {"percent_formatting", "{{ '%s-%d-%05.2f-%x-%r' % ('a', 3, 2.5, 255, 'q') }} {{ '%(a)s' % {'a': 1} }} {{ '%-4s|' % 'x' }}", "{}"},

  // ---- subscripts and slices
  {"negative_indices", "{{ xs[-1] }} {{ xs[0] }} {{ xs[9] is defined }} {{ 'héllo'[1] }} {{ 'héllo'[-1] }}", R"({"xs": [1, 2, 3]})"},
  {"string_items_and_affixes_count_code_points",
   "{{ 'hé€x'[2] }}|{{ 'hé€x'[-2] }}|{{ 'hé'[2] is defined }}|{{ 'hé'[-3] is defined }}|{{ 'hé'[-2] }}|"
   "{{ 'héllo'.startswith('llo', 2) }}{{ 'héllo'.startswith('él', 1, 3) }}{{ 'héllo'.endswith('hé', 0, -3) }}{{ 'héllo'.endswith('l', -5, -1) }}",
   "{}"},
  {"slices_with_steps", "{{ xs[1:] }} {{ xs[:-1] }} {{ xs[::2] }} {{ xs[::-1] }} {{ xs[-2::-1] }} {{ xs[5:1:-2] }}", R"({"xs": [0, 1, 2, 3, 4, 5, 6]})"},
  {"string_slices", "{{ 'héllo wörld'[::-1] }} {{ 'abcdef'[1:4] }} {{ 'abc'[10:] }}|", "{}"},
  {"dict_key_versus_method", "{{ d.items is defined }} {{ d['items'] }} {{ d.get('items') }} {{ d.keys()|list }}", R"({"d": {"items": 5}})"},
  {"item_falls_back_to_attribute", "{% set k = 'it' ~ 'ems' %}{{ d[k]()|list }} {{ messages[0][k] is defined }} {{ messages[0]['x' ~ k] is defined }} {{ 'ab'[k] is defined }}", R"({"d": {"a": 1}, "messages": [{"role": "user"}]})"},
  {"json_members_keep_identity", "{% set m = messages[0] %}{{ m.role }}{% do m.update({'x': 1}) %}{{ messages[0].x }} {{ 'role' in messages[1] }} {{ messages[2].tool_calls|length }} {{ messages[9] is defined }}", kChat},
  {"attribute_falls_back_to_key", "{{ d.a }} {{ d['a'] }} {{ d.b is defined }} {{ d['b'] is defined }}", R"({"d": {"a": 1}})"},
  {"list_string_index_is_undefined", "{{ xs['a'] is defined }} {{ xs.0 }}", R"({"xs": [7]})"},

  // ---- assignments and scoping
  {"tuple_unpacking", "{% set a, b = 1, 2 %}{{ a }}{{ b }}{% for k, v in {'x': 1, 'y': 2}.items() %}{{ k }}={{ v }};{% endfor %}", "{}"},
  {"unpacking_strings_and_variables", "{% set c, d = 'xé' %}{{ d }}{{ c }}|{% for a, b in pairs %}{{ b }}{{ a }};{% endfor %}{% set p, q = pairs[0] %}{{ q }}",
   R"({"pairs": [[1, "one"], ["two", 2]]})"},
  {"unpack_wrong_count_fails", "{% set a, b = [1, 2, 3] %}", "{}"},
  {"loop_scope_does_not_leak", "{% set x = 1 %}{% for i in range(3) %}{{ x }}{% set x = i + 10 %}{{ x }},{% endfor %}{{ x }}", "{}"},
  {"if_scope_leaks", "{% if true %}{% set y = 3 %}{% endif %}{{ y }}", "{}"},
  // A frame that assigns a name before reading it, where no enclosing frame
  // mentions it, holds it undefined from its start, hiding the variable.
  {"names_assigned_later_hide_variables_in_inner_frames",
   "{% for i in [1] %}[{{ x }}]{% endfor %}{% macro m() %}[{{ x }}]{% endmacro %}{{ m() }}{% with a = 1 %}[{{ x }}]{% endwith %}{% set x = 1 %}[{{ x }}]|"
   "{% set y %}[{{ y }}]{% endset %}{{ y }}|{% for i in [1] %}{% for j in [1] %}[{{ z }}]{% endfor %}{% set z = 2 %}[{{ z }}]{% endfor %}",
   R"({"x": "X", "y": "Y", "z": "Z"})"},
  {"names_read_first_or_assigned_in_some_branches_keep_the_variable",
   "{{ x }}{% for i in [1] %}[{{ x }}]{% endfor %}{% set x = 1 %}|{% if c %}{% set y = 1 %}{% endif %}{% for i in [1] %}[{{ y }}]{% endfor %}|"
   "{% if c %}{% set w = 1 %}{% else %}{% set w = 2 %}{% endif %}{% for i in [1] %}[{{ w }}]{% endfor %}",
   R"({"x": "X", "y": "Y", "w": "W", "c": false})"},
  {"names_assigned_in_every_branch_start_undefined",
   "{% if true %}[{{ x }}]{% set x = 1 %}{% elif d %}{% set x = 2 %}{% else %}{% set x = 3 %}{% endif %}[{{ x }}]", R"({"x": "X"})"},
  {"namespace_carries_out_of_loops", "{% set ns = namespace(n=0, seen=[]) %}{% for i in range(4) %}{% set ns.n = ns.n + i %}{% endfor %}{{ ns.n }} {{ ns }}", "{}"},
  {"namespace_assignment_to_non_namespace_fails", "{% set d = {} %}{% set d.x = 1 %}", "{}"},
  {"block_set_with_filter", "{% set t | upper %}\n  hello {{ 'x' }}\n{% endset %}[{{ t }}]", "{}"},
  {"with_block", "{% with a = 1, b = 2 %}{{ a + b }}{% endwith %}[{{ a }}]", "{}"},
  {"do_statement", "{% set xs = [] %}{% do xs.append(1) %}{% do xs.extend([2, 3]) %}{{ xs }} {{ xs.pop() }} {{ xs }}", "{}"},
  {"list_methods_mutate", "{% set xs = [3, 1] %}{% set _ = xs.insert(0, 9) %}{% set _ = xs.sort() %}{{ xs }} {{ xs.index(3) }} {{ xs.count(9) }}", "{}"},
  {"dict_methods_mutate", "{% set d = {'a': 1} %}{% set _ = d.update({'b': 2}, c=3) %}{{ d }} {{ d.pop('a') }} {{ d.setdefault('z', 0) }} {{ d }}", "{}"},

  // ---- if and for
  {"if_elif_else", "{% for n in [1, 2, 3] %}{% if n == 1 %}one{% elif n == 2 %}two{% else %}many{% endif %} {% endfor %}", "{}"},
  {"loop_attributes", "{% for x in 'abc' %}{{ loop.index }}{{ loop.index0 }}{{ loop.revindex }}{{ loop.revindex0 }}{{ loop.first }}{{ loop.last }}{{ loop.length }} {% endfor %}", "{}"},
  {"loop_neighbours", "{% for x in [1, 2, 3] %}({{ loop.previtem }}|{{ loop.nextitem }}){% endfor %}", "{}"},
  {"loop_cycle_changed", "{% for x in [1, 1, 2, 3, 3] %}{{ loop.cycle('a', 'b') }}{{ loop.changed(x) }} {% endfor %}", "{}"},
  {"loop_filter_and_else", "{% for x in xs if x > 1 %}{{ x }}{{ loop.length }}{% else %}none{% endfor %}|{% for x in [] %}{% else %}empty{% endfor %}", R"({"xs": [1, 2, 3]})"},
  {"loop_break_continue", "{% for x in range(10) %}{% if x is odd %}{% continue %}{% endif %}{% if x > 6 %}{% break %}{% endif %}{{ x }}{% endfor %}", "{}"},
  {"recursive_loop", "{% for item in tree recursive %}{{ item.name }}{% if item.children %}[{{ loop(item.children) }}]{% endif %}{{ loop.depth }}{% endfor %}",
   R"({"tree": [{"name": "a", "children": [{"name": "b", "children": [{"name": "c"}]}]}, {"name": "d"}]})"},
  {"loop_over_dict_and_string", "{% for k in {'b': 1, 'a': 2} %}{{ k }}{% endfor %} {% for c in 'hé' %}[{{ c }}]{% endfor %}", "{}"},
  {"loop_sees_items_appended_by_its_body", "{% set xs = [0] %}{% for x in xs %}{% if x < 3 %}{% do xs.append(x + 1) %}{% endif %}{{ x }}{{ loop.length }}{{ loop.last }} {% endfor %}", "{}"},
  {"loop_over_undefined_is_empty", "{% for x in missing %}x{% else %}empty{% endfor %}", "{}"},
  {"loop_over_none_fails", "{% for x in none %}{% endfor %}", "{}"},
  {"nested_loops_outer_loop", "{% for a in [1, 2] %}{% set outer = loop %}{% for b in [3] %}{{ outer.index }}{{ loop.index }} {% endfor %}{% endfor %}", "{}"},

  // ---- macros, call blocks, filter blocks
  {"macro_defaults_and_keywords", "{% macro m(a, b=2, c='x') %}{{ a }}{{ b }}{{ c }}{% endmacro %}{{ m(1) }} {{ m(1, c='z') }} {{ m(a=5, b=6) }}", "{}"},
  {"macro_varargs_kwargs", "{% macro m(a) %}{{ a }}{{ varargs }}{{ kwargs }}{% endmacro %}{{ m(1, 2, 3, k='v') }}", "{}"},
  {"macro_too_many_arguments_fails", "{% macro m(a) %}{{ a }}{% endmacro %}{{ m(1, 2) }}", "{}"},
  {"macro_argument_given_twice_fails", "{% macro m(a, b) %}{{ a }}{% endmacro %}{{ m(1, a=2) }}", "{}"},
  {"macro_unknown_keyword_fails", "{% macro m(a) %}{{ a }}{% endmacro %}{{ m(b=2) }}", "{}"},
  {"macro_missing_argument_is_undefined", "{% macro m(a, b) %}[{{ b }}]{% endmacro %}{{ m(1) }}", "{}"},
  {"macro_recursion", "{% macro fact(n) %}{% if n <= 1 %}1{% else %}{{ n * fact(n - 1)|int }}{% endif %}{% endmacro %}{{ fact(6) }}", "{}"},
  {"macro_sees_later_top_level_set", "{% macro m() %}{{ x }}{% endmacro %}{% set x = 'late' %}{{ m() }}", "{}"},
  {"macro_default_uses_earlier_parameter", "{% macro m(a, b=a * 2) %}{{ b }}{% endmacro %}{{ m(4) }}", "{}"},
  {"call_block_with_arguments", "{% macro list(items) %}<{% for i in items %}{{ caller(i) }}{% endfor %}>{% endmacro %}{% call(x) list([1, 2]) %}({{ x }}){% endcall %}", "{}"},
  {"filter_block", "{% filter upper | replace('A', '4') %}abc {{ 'a' }}{% endfilter %}", "{}"},
  {"generation_block", "a{% generation %}b{{ 1 }}{% endgeneration %}c", "{}"},
  {"macro_output_is_string", "{% macro m() %}x{% endmacro %}{{ m() ~ 1 }} {{ (m() + 'y')|length }}", "{}"},

  // ---- filters
  {"default_filter", "{{ missing|default('d') }} {{ ''|default('d') }} {{ ''|default('d', true) }} {{ none|d('n', boolean=true) }} {{ 0|default(5) }}", "{}"},
  {"string_case_filters", "{{ 'hello wORLD'|title }} {{ 'hELLO'|capitalize }} {{ 'abc'|upper }} {{ 'ÀÉ'|lower }} {{ \"it's-a (test)\"|title }}", "{}"},
  {"trim_replace_center", "[{{ '  x  '|trim }}][{{ 'xxaxx'|trim('x') }}][{{ 'aaa'|replace('a', 'b', 2) }}][{{ 'ab'|center(6) }}]", "{}"},
  {"length_count_wordcount", "{{ 'héllo'|length }} {{ [1, 2]|count }} {{ {'a': 1}|length }} {{ missing|length }} {{ 'one two, three'|wordcount }}", "{}"},
  {"length_of_none_fails", "{{ none|length }}", "{}"},
  {"join_and_map", "{{ [1, 2]|join(', ') }} {{ users|map(attribute='name')|join('/') }} {{ ['a', 'b']|map('upper')|list }} {{ users|join(',', attribute='name') }}",
   R"({"users": [{"name": "ann"}, {"name": "bob"}, {"nick": "c"}]})"},
  {"map_attribute_default", "{{ users|map(attribute='name', default='?')|list }}", R"({"users": [{"name": "ann"}, {"nick": "c"}]})"},
  {"select_reject", "{{ [1, 2, 3, 4]|select('odd')|list }} {{ [1, 2, 3]|reject('equalto', 2)|list }} {{ [0, 1, '', 'a']|select|list }} {{ [1, 5]|select('>', 2)|list }}", "{}"},
  {"selectattr_rejectattr", "{{ messages|selectattr('role', 'equalto', 'user')|map(attribute='content')|list }} {{ messages|rejectattr('content')|map(attribute='role')|list }} {{ messages|selectattr('tool_calls', 'defined')|list|length }}", kChat},
  {"map_select_over_false_inputs", "[{{ none|map(attribute='text')|join }}] [{{ ''|map('upper')|list }}] [{{ 0|select|list }}] [{{ none|selectattr('role', 'equalto', 'user')|list }}] [{{ none|rejectattr('x')|list }}] [{{ none|map()|list }}] [{{ x.content|map(attribute='text')|join }}]", R"({"x": {"content": null}})"},
  {"unhashable_keys_fail_where_python_hashes", "{{ {'a': 1}[[1]] }}|{{ [(1, 2), (1, 2)]|unique|list }}|{{ [1, {'a': 1}]|unique|first }}", "{}"},
  {"unique_of_dicts_fails", "{{ [{'a': 1}]|unique|list }}", "{}"},
  {"in_dict_with_list_key_fails", "{{ [1] in mapping }}", R"({"mapping": {"a": 1}})"},
  {"dict_get_with_tuple_holding_list_fails", "{{ mapping.get((1, [2]), 3) }}", R"({"mapping": {"a": 1}})"},
  {"dict_literal_with_tuple_holding_list_fails", "{{ {(1, [2]): 1} }}", "{}"},
  // Python converts or calls into an undefined input in these, which fails
  {"int_of_undefined_fails", "{{ x|int(3) }}", "{}"},
  {"float_of_undefined_fails", "{{ x|float }}", "{}"},
  {"round_down_of_undefined_fails", "{{ x|round(1, 'floor') }}", "{}"},
  {"dictsort_of_undefined_fails", "{{ x|dictsort }}", "{}"},
  {"odd_of_undefined_fails", "{{ x is odd }}", "{}"},
  {"undefined_is_callable", "{{ x is callable }} {{ none is callable }}", "{}"},
  {"odd_even_of_floats_as_python_mod", "{{ -2.5 is odd }} {{ -3 is odd }} {{ 3.0 is odd }} {{ 2.0 is even }} {{ -1.5 is even }}", "{}"},
  {"dictsort_of_a_list_is_an_attribute_error", "{{ [1]|dictsort }}", "{}"},
  {"indent_of_none_fails", "{{ none|indent }}", "{}"},
  {"indent_of_a_number_fails", "{{ 5|indent }}", "{}"},
  {"indent_of_a_list_fails", "{{ [1]|indent }}", "{}"},
  {"indent_of_markup_stays_markup", "{{ ('<b>\\nx'|safe|indent) ~ '<i>' }}", "{}"},
  {"slicing_none_fails", "{% for m in messages %}{{ m.content[1:] }}{% endfor %}", R"({"messages": [{"content": "abc"}, {"content": null}]})"},
  {"slicing_a_dict_fails", "{{ d[1:] }}", R"({"d": {"a": 1}})"},
  {"slicing_with_a_string_bound_fails", "{{ w['a':] }}", R"({"w": [1, 2]})"},
  {"subscripting_none_is_undefined", "{{ x[1] is defined }} {{ d['k'][0] is defined }}", R"({"x": null, "d": {}})"},
  {"two_undefined_values_are_not_the_same_object", "{{ missing is sameas missing }} {{ missing is sameas none }} {{ none is sameas none }}", "{}"},
  {"markup_iterates_as_plain_characters", "{{ '<b>'|e|list }} {% for c in '<'|safe %}{{ c ~ '&' }}{% endfor %}", "{}"},
  {"truncate_returns_what_fits_unchanged", "{{ x|truncate(5) }}|{{ w|truncate(9)|length }}|{{ 'hello world foo'|truncate(9, leeway=0) }}", R"({"w": [1, 2, 3]})"},
  {"truncate_of_none_fails", "{{ none|truncate(5) }}", "{}"},
  {"truncate_cutting_a_list_fails", "{{ w|truncate(3, leeway=0) }}", R"({"w": [1, 2, 3, 4, 5]})"},
  {"number_formats_of_undefined_fail", "{{ '%.2f'|format(x) }}", "{}"},
  {"str_format_of_booleans", "{{ '{}|{:>5}|{:d}|{!r}'.format(true, true, false, false) }}", "{}"},
  {"reverse_of_a_number_fails", "{{ 5|reverse }}", "{}"},
  {"round_down_and_up_never_give_negative_zero", "{{ -0.0|round(1, 'floor') }} {{ -0.4|round(0, 'ceil') }} {{ -2.25|round(1, 'floor') }}", "{}"},
  {"one_json_string_looked_up_twice_is_the_same_object", "{{ d.get('a') is sameas d.a }} {{ d.a is sameas d.b }} {{ l is sameas l }}", R"({"d": {"a": "xyz", "b": "xyz"}, "l": [1]})"},
  {"whitespace_split_with_a_limit_keeps_the_remainder_as_is", "{{ '  a  b  c  '.split(none, 1) }} {{ '  a  b  c  '.rsplit(none, 1) }} {{ ' a b '.split(none, 0) }} {{ 'a  '.split(none, 1) }}", "{}"},
  {"percent_format_takes_lists_dicts_and_undefined_as_possible_mappings", "{{ 'A' % xs }}|{{ 'A%s' % xs }}|{{ 'A' % d }}|{{ 'A' % nothing }}|{{ '%s' % nothing }}|{{ '%s %(a)s' % d }}", R"({"xs": [1, 2], "d": {"a": "<"}})"},
  {"percent_format_after_a_keyed_directive_has_no_argument_left", "{{ '%(a)s %s' % d }}", R"({"d": {"a": 1}})"},
  {"divisibleby_compares_what_percent_gives", "{{ 'v' is divisibleby nothing }}{{ '%s' is divisibleby 0 }}{{ 6 is divisibleby 3 }}{{ 7.5 is divisibleby 2.5 }}", "{}"},
  {"urlencode_of_pairs_and_plain_values", "{{ [('a b', 'c&d'), 'xy', [1, none]]|urlencode }}|{{ {'a': [1]}|urlencode }}|{{ 'a/b c'|urlencode }}|{{ 5|urlencode }}|{{ (['k', 'v'], )|urlencode }}", "{}"},
  {"urlencode_of_a_list_of_non_pairs_fails", "{{ ['abc']|urlencode }}", "{}"},
  {"unpacking_a_number_fails", "{% for a, b in [1] %}{% endfor %}", "{}"},
  {"percent_format_key_of_a_list_fails", "{{ '%(a)s' % [1] }}", "{}"},
  {"percent_format_of_leftover_tuple_items_fails", "{{ 'A%s' % (1, 2) }}", "{}"},
  {"percent_format_of_markup_escapes_text_arguments", "{{ '%s|%r|%d|%.2s'|safe|format('<', '&', 3, '<<') }} {{ ('%(a)s'|safe) % {'a': '&'} }} {{ ('%s'|safe) % ('<'|safe) }}", "{}"},
  {"markup_concatenation_escapes_json", "{{ 'tool: '|safe + {'a': '<b>'}|tojson + '\\n'|safe }}", "{}"},
  {"xmlattr_gives_plain_text_without_autoescape", "{{ {'a': '<'}|xmlattr|e }}|{{ {'a': 1}|xmlattr ~ '<' }}", "{}"},

  // ---- autoescape blocks: printing, `~`, captured bodies and the filters that follow the mode
  {"autoescape_escapes_what_it_prints", "{% autoescape true %}{{ x }}|{{ 3 }}|{{ none }}|{{ nothing }}|{{ x|safe }}|{{ x|e }}|{{ x ~ y }}|{{ x ~ (y|safe) }}|{{ x + (y|safe) }}|{{ [x] }}{% endautoescape %}|{{ x }}",
   R"({"x": "<a&\"'>", "y": "b>"})"},
  {"autoescape_follows_its_expression", "{% autoescape false %}{{ x }}{% endautoescape %}|{% autoescape flag %}{{ x }}{% endautoescape %}|{% autoescape nothing %}{{ x }}{% endautoescape %}|{% autoescape true %}{% autoescape false %}{{ x }}{% endautoescape %}{{ x }}{% endautoescape %}",
   R"({"x": "<>", "flag": 1})"},
  {"autoescape_block_is_a_scope", "{% set a = 1 %}{% autoescape true %}{% set a = 2 %}{% set b = '<' %}{{ a }}{{ b }}{% endautoescape %}{{ a }}{{ b is defined }}", "{}"},
  {"autoescaped_captures_are_markup", "{% autoescape true %}{% set s %}<{{ x }}>{% endset %}{{ s }}{{ s ~ x }}|{% set t | replace('<', '[') %}<{{ x }}{% endset %}{{ t }}|{% filter upper %}<{{ x }}>{% endfilter %}|{% for i in [x] recursive %}<{{ i }}>{% endfor %}{% endautoescape %}",
   R"({"x": "<&>"})"},
  {"macros_escape_where_defined_and_are_markup_where_called",
   "{% macro plain(a) %}[{{ a }}]{% endmacro %}{% autoescape true %}{% macro esc(a) %}[{{ a }}]{% endmacro %}{{ plain(x) }}|{{ esc(x) }}|{% macro w() %}({{ caller() }}){% endmacro %}{% call w() %}{{ x }}{% endcall %}{% set r = esc(x) %}{% endautoescape %}|{{ plain(x) ~ x }}|{{ r }}",
   R"({"x": "<>"})"},
  {"autoescaped_join_replace_and_xmlattr", "{% autoescape true %}{{ [x, y]|join(', ') }}|{{ [x, y|safe]|join(', ') }}|{{ [x, y]|join('<br>'|safe) }}|{{ [{'n': x}]|join(attribute='n') }}|{{ x|replace('<', '[') }}|{{ x|replace('<', '<b>'|safe) }}|{{ (x|safe)|replace('a', '&') }}|{{ {'a': x}|xmlattr }}|{{ x|tojson }}{% endautoescape %}",
   R"({"x": "<a&>", "y": "b>"})"},
  {"call_block_around_a_macro_without_caller_fails", "{% macro m() %}x{% endmacro %}{% call m() %}y{% endcall %}", "{}"},
  {"generator_tojson_fails", "{{ [1, 2]|select|tojson }}", "{}"},
  {"generator_length_fails", "{{ [1, 2]|map('string')|length }}", "{}"},
  {"generator_is_consumed_once", "{% set g = [1, 2]|select %}{{ g|list }}{{ g|list }}{{ g is iterable }}", "{}"},
  {"first_last", "{{ [1, 2]|first }} {{ [1, 2]|last }} {{ 'abc'|first }} {{ []|first is defined }} {{ [3, 4]|select|first }}", "{}"},
  {"last_of_generator_fails", "{{ [1, 2]|select|last }}", "{}"},
  {"list_string_reverse", "{{ 'ab'|list }} {{ {'a': 1}|list }} {{ 'abc'|reverse }} {{ [1, 2, 3]|reverse|list }} {{ 12|string ~ 'x' }}", "{}"},
  {"int_float_abs_round", "{{ '42'|int }} {{ '4.7'|int }} {{ 'x'|int(7) }} {{ '0x1A'|int(0, 16) }} {{ 3.9|int }} {{ '2.5'|float }} {{ 'x'|float }} {{ -4|abs }} {{ 2.5|round }} {{ 3.14159|round(2) }} {{ 2.1|round(0, 'ceil') }} {{ 7|round }}", "{}"},
  {"items_dictsort", "{{ d|items|list }} {{ d|dictsort }} {{ d|dictsort(by='value', reverse=true) }} {{ missing|items|list }}", R"({"d": {"b": 2, "A": 3, "c": 1}})"},
  {"items_of_list_fails", "{{ [1]|items|list }}", "{}"},
  {"sort_unique_min_max_sum", "{{ [3, 1, 2]|sort }} {{ ['b', 'A', 'c']|sort }} {{ ['b', 'A']|sort(case_sensitive=true) }} {{ users|sort(attribute='age', reverse=true)|map(attribute='n')|join }} {{ ['a', 'A', 'b']|unique|list }} {{ [3, 1]|min }} {{ [3, 1]|max }} {{ users|sum(attribute='age') }} {{ users|max(attribute='age') }}",
   R"({"users": [{"n": "x", "age": 3}, {"n": "y", "age": 9}, {"n": "z", "age": 5}]})"},
  {"sort_mixed_types_fails", "{{ [1, 'a']|sort }}", "{}"},
  {"batch_slice_groupby", "{{ [1, 2, 3, 4, 5]|batch(2)|list }} {{ [1, 2, 3]|batch(2, 0)|list }} {{ [1, 2, 3, 4, 5]|slice(2)|list }} {% for g in users|groupby('k') %}{{ g.grouper }}:{{ g.list|map(attribute='v')|join }};{% endfor %}",
   R"({"users": [{"k": "b", "v": 1}, {"k": "a", "v": 2}, {"k": "b", "v": 3}]})"},
  {"indent_truncate", "{{ 'a\nb\n\nc'|indent(2) }}|{{ 'a\nb'|indent(2, true) }}|{{ 'a\n\nb'|indent('> ', blank=true) }}|{{ 'foo bar baz qux quux'|truncate(9) }}|{{ 'foo bar baz'|truncate(7, true, '..', 0) }}", "{}"},
  {"escape_safe_string", "{{ '<a href=\"x\">'|e }} {{ '<b>'|safe|e }} {{ '<b>'|escape|length }} {{ ('<b>'|safe)|string + '<' }}", "{}"},
  {"format_filter", "{{ '%s and %s'|format('a', 'b') }} {{ '%(x)s!'|format(x=1) }}", "{}"},
  {"attr_filter", "{{ d|attr('k') is defined }} {{ 'x'|attr('upper') is defined }}", R"({"d": {"k": 1}})"},
  {"misc_filters", "{{ 'a b  c'|wordcount }} {{ '<p>x  <b>y</b></p>'|striptags }} {{ 'a b&c'|urlencode }} {{ {'x': 'a b', 'y': 1}|urlencode }} {{ {'id': 'a\"b', 'n': none}|xmlattr }} {{ 1500|filesizeformat }} {{ [1, 'a']|pprint }}", "{}"},
  {"unknown_filter_in_untaken_branch", "{% if false %}{{ x|no_such_filter }}{% endif %}ok{{ 1 if true else y|nope }}", "{}"},
  {"unknown_filter_when_reached_fails", "{% if true %}{{ 1|no_such_filter }}{% endif %}", "{}"},
  {"unknown_filter_outside_if_fails", "{% for x in [] %}{{ x|no_such_filter }}{% endfor %}", "{}"},
  {"unknown_test_fails", "{% for x in [] %}{{ x is no_such_test }}{% endfor %}", "{}"},

  {"more_number_and_string_filters", "{{ [1, 2, 3]|sum }} {{ [1.5, 2]|sum }} {{ 2.675|round(2) }} {{ -1.5|round }} {{ 0.5|round }} {{ '%.3f'|format(2) }} {{ none|string }} {{ none|lower }} {{ true|string|lower }} {{ [1, 'a']|join }} {{ range(3)|join(',') }} {{ 'x'|center(5) }}|", "{}"},
  {"unicode_case", "{{ 'straße'|upper }} {{ 'ÉLAN vital'|title }} {{ 'İ'|lower|length }} {{ 'éa' < 'eb' }} {{ 'ǅungla'|capitalize }} {{ 'ΟΔΟΣ ΣΑΣ'|lower }} {{ 'ﬁne'|title }}", "{}"},
  {"tests_with_lists", "{{ messages|selectattr('role', 'in', ['user', 'system'])|map(attribute='role')|list }} {{ 3 is divisibleby(2) }} {{ ns is mapping }}", kChat},
  {"precedence", "{{ 10 // 3 * 2 ** 2 }} {{ not 1 == 2 }} {{ 'a' if '' else 'b' }} {{ -2 ** 2 }} {{ 2 * 3 ~ 4 }} {{ 1 + 2|string }}", "{}"},
  {"container_equality", "{{ (1, 2) == [1, 2] }} {{ {'a': 1} == {'a': 1.0} }} {{ [1, [2]] == [1, [2]] }} {{ none == false }}", "{}"},
  {"empty_block_set_and_nested_unpacking", "{% set x %}{% endset %}[{{ x }}]{% for a, (b, c) in [[1, [2, 3]]] %}{{ a }}{{ b }}{{ c }}{% endfor %}", "{}"},
  {"float_division_by_zero_fails", "{{ 1 / 0.0 }}", "{}"},
  {"brace_format_specs", "{{ '{:>5}|{:<4}|{:^6}|{:05.1f}|{:,}|{:x}|{!r}'.format(3, 'a', 'mid', 2.25, 1234567, 255, 'q') }}", "{}"},

  // ---- tojson
  {"tojson_defaults", "{{ {'b': [1, 2.0, none, true], 'a': 'é\"\\n'}|tojson }} {{ 'x'|tojson }} {{ {}|tojson }} {{ []|tojson }}", "{}"},
  {"tojson_keywords", "{{ {'b': 1, 'a': [1, {'c': 'é'}]}|tojson(indent=2) }}|{{ {'é': '☃😀'}|tojson(ensure_ascii=true) }}|{{ {'b': 1, 'a': 2}|tojson(sort_keys=true) }}|{{ [1, {'a': 2}]|tojson(separators=(',', ':')) }}|{{ [[]]|tojson(indent=0) }}", "{}"},
  {"tojson_escapes_anywhere_in_long_text", "{{ s|tojson }}|{{ s|tojson(ensure_ascii=true) }}|{{ ['0123456789\\\\x', 'abcdefgh\\x7f\\x1f'|string]|tojson }}",
   R"({"s": ["012\"456789abcdef", "012\\456789abcdef\\", "012\u0001456789abcdef", "\u00e90123456789abcdef\u00e9", "012\n456789abcdef", "0123456789abcde\u2028"]})"},
  {"tojson_of_context", "{{ messages|tojson }} {{ tools[0]|tojson(ensure_ascii=true) }}", kChat},
  {"tojson_of_undefined_fails", "{{ missing|tojson }}", "{}"},
  {"tojson_keeps_key_order", "{{ d|tojson }} {{ d|list }}", R"({"d": {"z": 1, "a": 2, "m": {"y": 1, "b": 2}}})"},

  // ---- tests
  {"type_tests", "{{ 1 is number }}{{ 1.0 is float }}{{ true is integer }}{{ true is boolean }}{{ 'a' is string }}{{ {} is mapping }}{{ [] is sequence }}{{ 'a' is iterable }}{{ 1 is iterable }}{{ none is none }}{{ range is callable }}{{ missing is undefined }}{{ x is defined }}", R"({"x": 0})"},
  {"value_tests", "{{ 3 is odd }}{{ 4 is even }}{{ 9 is divisibleby 3 }}{{ 'ab' is lower }}{{ 'AB' is upper }}{{ 1 is in [1] }}{{ 2 is eq 2 }}{{ 2 is ne 3 }}{{ 2 is lt 3 }}{{ 2 is le 2 }}{{ 3 is gt 2 }}{{ 3 is ge 4 }}{{ 2 is == 2 }}{{ 1 is greaterthan 0 }}", "{}"},
  {"true_false_sameas_tests", "{{ true is true }}{{ 1 is true }}{{ false is false }}{{ none is sameas none }}{{ xs is sameas xs }}{{ 'upper' is filter }}{{ 'odd' is test }}{{ 'x'|safe is escaped }}", R"({"xs": [1]})"},
  {"test_negation_and_precedence", "{{ not x is defined }} {{ x is not none and x is not string }} {{ 2 is not odd }}", R"({"x": 1})"},

  // ---- methods
  {"string_methods", "{{ ' a b '.strip() }}|{{ 'xxa'.lstrip('x') }}|{{ 'a,b,,c'.split(',') }}|{{ ' a  b '.split() }}|{{ 'a b c'.split(' ', 1) }}|{{ 'a b c'.rsplit(None, 1) }}|{{ 'l1\nl2\r\nl3'.splitlines() }}|{{ 'abc'.startswith('ab') }}{{ 'abc'.endswith(('x', 'c')) }}|{{ 'hello'.replace('l', 'L', 1) }}|{{ 'héllo'.find('l') }}|{{ 'ab'.upper() }}{{ 'AB'.lower() }}|{{ 'aXa'.count('a') }}|{{ '-'.join(['a', 'b']) }}", "{}"},
  {"string_format_method", "{{ '{} and {}'.format(1, 'b') }} {{ '{0}{1}{0}'.format('x', 'y') }} {{ '{name}:{v:>4}|{f:.2f}|{w:<3}|'.format(name='n', v=7, f=2.5, w='a') }}", "{}"},
  {"string_method_misc", "{{ 'ab'.center(6, '*') }} {{ '7'.zfill(3) }} {{ 'a=b'.partition('=') }} {{ 'Hello World'.title() }} {{ 'abc'.title() }} {{ '12'.isdigit() }} {{ ' '.isspace() }} {{ 'pre_x'.removeprefix('pre_') }}", "{}"},
  {"less_common_string_methods", "{{ 'a\\tbc\\t\\u00e9\\td'.expandtabs(4) }}|{{ 'x\\ty'.expandtabs() }}|{{ 'Hello World'.istitle() }}{{ 'Hello world'.istitle() }}|{{ '_x1'.isidentifier() }}{{ '1x'.isidentifier() }}|{{ 'a\\n'.isprintable() }}{{ ''.isprintable() }}|{{ 'ab\\u00e9'.isascii() }}|{{ 'abcabc'.count('b', 2) }}{{ 'abc'.count('', 4) }}{{ 'abc'.find('', 4) }}|{{ '{a}-{b[0]}'.format_map({'a': 1, 'b': [2]}) }}", "{}"},
  {"dict_methods", "{{ d.get('a') }} {{ d.get('z') }} {{ d.get('z', 5) }} {{ d.keys()|list }} {{ d.values()|list }} {% for k, v in d.items() %}{{ k }}{{ v }}{% endfor %}", R"({"d": {"a": 1, "b": 2}})"},
  {"method_on_missing_attribute_fails", "{{ 'x'.nope() }}", "{}"},
  {"split_empty_separator_fails", "{{ 'a'.split('') }}", "{}"},
  {"wordwrap_cuts_at_spaces_hyphens_and_long_words",
   "{{ t|wordwrap(9) }}|{{ t|wordwrap(9, break_on_hyphens=false) }}|{{ t|wordwrap(4, false, '/') }}|{{ 'a--b well-known x-y-z'|wordwrap(6, wrapstring='<br>'|safe) }}|{{ ''|wordwrap(0) }}|{{ ('x ' * 50)|wordwrap }}",
   R"({"t": "  A self-contained,\n\nhyphen-ated ünïcode line: supercalifragilistic <b> ok"})"},
  {"wordwrap_with_a_width_below_one_gives_each_word_a_line", "{{ 'ab  c-d e'|wordwrap(0.5, false) }}|{{ 'abc'|wordwrap(0.5) }}", "{}"},
  {"wordwrap_cutting_at_a_float_width_fails", "{{ 'abcdef'|wordwrap(2.0) }}", "{}"},
  {"wordwrap_of_zero_width_fails", "{{ 'abc'|wordwrap(0) }}", "{}"},
  {"wordwrap_of_a_number_fails", "{{ 5|wordwrap }}", "{}"},

  // ---- printf-style formatting and numbers at the edges
  {"percent_integer_precision_and_prefixes", R"({{ "%2.5d|%#.5x|%-8.3d|%08.3d|%.0d|%#08x|%+#08x|%*d|%-*d|%*d|" % (1, 10, -5, -5, 0, 10, 10, 4, 1, 3, 2, -3, 5) }})", "{}"},
  {"percent_d_of_a_float_is_exact", R"({{ "%d|%i|%05d" % (1e300, -2.5, -0.5) }} {{ -1e20|filesizeformat }} {{ 1e30|filesizeformat(true) }} {{ '1_000.5'|filesizeformat }})", "{}"},
  {"percent_x_of_a_float_fails", R"({{ "%x" % 2.5 }})", "{}"},
  {"percent_c_beyond_unicode_fails", R"({{ "%c" % 1114112 }})", "{}"},
  {"percent_star_width_of_a_float_fails", R"({{ "%*d" % (2.5, 1) }})", "{}"},
  {"precision_beyond_a_c_int_fails", R"({{ "%.9223372036854775807f" % 1.5 }})", "{}"},
  {"unsupported_format_character_fails", R"({{ "é%y" % (1,) }})", "{}"},
  {"format_precision_on_an_integer_fails", R"({{ "{:.3d}".format(1) }})", "{}"},
  {"round_of_integers_and_extreme_precisions", "{{ 15|round(-1) }} {{ 25|round(-1) }} {{ -25|round(-1) }} {{ 250|round(-2) }} {{ 5000000000000000000|round(-19) }} {{ 7|round(-30) }} {{ -2.5|round(-400) }} {{ 2.5|round(1.5, 'floor') }}", "{}"},
  {"round_to_a_float_precision_fails", "{{ 2.5|round(2.5) }}", "{}"},
  {"batch_counts_below_one", "{{ [1, 2]|batch(0)|list }} {{ [1, 2]|batch(-1, 0)|list }} {{ []|batch(0)|list }}", "{}"},
  {"format_groups_and_n", R"({{ "{:_x}|{:_b}|{:#_x}|{:,}|{:_o}|{:#010x}".format(9223372036854775807, 255, 65535, -1234567, 4096, 255) }} {{ "{:n}|{:n}|{:.3n}".format(2.5, 1234567.0, 3.14159) }})", "{}"},
  {"indent_by_a_float_fails", "{{ 'ab'|indent(2.5) }}", "{}"},
  {"replace_count_of_a_float_fails", "{{ 'aaa'|replace('a', 'b', 2.5) }}", "{}"},
  {"filesizeformat_of_text_fails", "{{ 'abc'|filesizeformat }}", "{}"},
  {"float_string_index_fails", "{{ 'abc'.find('b', 2.5) }}", "{}"},
  {"huge_sizes_act_as_infinite", "{{ 'ab'|truncate(1e300) }} {{ [1, 2]|batch(1e300)|list }} {{ 'abc def'|truncate(9223372036854775807, leeway=9223372036854775807) }} {{ [1, 2]|slice(-1)|list }}", "{}"},

  // ---- globals
  {"range_forms", "{{ range(3)|list }} {{ range(1, 7, 2)|list }} {{ range(5, 0, -2)|list }} {{ range(0)|list }}", "{}"},
  {"range_over_the_cap_fails", "{{ range(100001)|length }}", "{}"},
  {"dict_namespace_globals", "{{ dict(a=1, b=2) }} {% set ns = namespace({'x': 1}, y=2) %}{{ ns.x }}{{ ns.y }}", "{}"},
  {"cycler_joiner", "{% set c = cycler('a', 'b') %}{{ c.next() }}{{ c.next() }}{{ c.next() }}{{ c.current }}{% set j = joiner('|') %}{% for x in [1, 2, 3] %}{{ j() }}{{ x }}{% endfor %}", "{}"},
  {"raise_exception_fails", "{% if true %}{{ raise_exception('Roles must alternate') }}{% endif %}", "{}"},
  {"strftime_now", "{{ strftime_now('%Y-%m-%d %H:%M:%S %A %B %d %j') }} {{ strftime_now('%b %-d') }}", "{}"},

  // ---- loop else as Jinja2 runs it with loop controls: unless an iteration reached the end of the body
  {"loop_else_runs_unless_an_iteration_completes",
   "{% for m in ms %}{% if m == 's' %}{{ m }}{% break %}{% endif %}{% else %}default{% endfor %}|"
   "{% for m in ms|reverse %}{% if m == 's' %}{{ m }}{% break %}{% endif %}{% else %}default{% endfor %}|"
   "{% for i in [1, 2] %}{% continue %}{% else %}all-continued{% endfor %}|{% for i in [1, 2] %}{% if i == 1 %}{% continue %}{% endif %}{{ i }}{% else %}E{% endfor %}|"
   "{% for i in [1, 2] if i > 5 %}{% else %}filtered-empty{% endfor %}|{% for i in [1, 2] recursive %}{{ i }}{% break %}{% else %}E{% endfor %}",
   R"({"ms": ["s", "u"]})"},
  {"loop_else_sees_outer_names_and_the_outer_loop",
   "{% set i = 5 %}{% for i in [1, 2] %}{% set j = i %}{% break %}{% else %}{{ i }}{{ j is defined }}{{ loop is defined }}{% endfor %}|"
   "{% for a in [1, 2] %}{% for i in [1] %}{% break %}{% else %}{{ loop.index }}{% break %}{% endfor %}{% endfor %}", "{}"},
  {"loop_controls_inside_set_filter_and_with_blocks",
   "{% for i in [1] %}{% filter upper %}a{% break %}{% endfilter %}{% endfor %}|{% for i in [1, 2] %}{% set x %}a{% break %}{% endset %}{{ i }}{% endfor %}|"
   "{% set x = 'o' %}{% for i in [1, 2] %}{% set x | upper %}a{{ i }}{% if i == 2 %}{% continue %}{% endif %}{% endset %}{{ x }}{% endfor %}{{ x }}|"
   "{% for i in [1, 2] %}{% with a = i %}{{ a }}{% break %}{% endwith %}{{ i }}{% endfor %}|{% for i in [1, 2] %}{% with %}{% continue %}{% endwith %}{{ i }}{% else %}E{% endfor %}|"
   "{% for i in [1, 2] %}{% filter upper %}{% for j in [1] %}{% break %}{% endfor %}x{% endfilter %}{% else %}E{% endfor %}", "{}"},
  {"loop_inside_a_recursive_loops_else_takes_its_own_break",
   "{% for i in [1] %}{% for j in [] recursive %}{% else %}{% for k in [1, 2] %}{{ k }}{% break %}{% endfor %}x{% endfor %}{% endfor %}", "{}"},
  {"break_in_a_recursive_loops_else_fails", "{% for i in [1] %}{% for j in [] recursive %}{% else %}{% break %}{% endfor %}{% endfor %}", "{}"},
  {"unknown_filter_is_reported_before_a_misplaced_break_fails", "{% break %}{{ x|urlencode.split }}", "{}"},
  {"continue_in_a_block_inside_a_loop_fails", "{% for i in [1] %}{% block b %}{% continue %}{% endblock %}{% endfor %}", "{}"},

  // ---- macro arguments bound as Jinja2's Macro binds them
  {"macro_defaults_see_own_and_later_parameters_undefined",
   "{% set b = 7 %}{% macro m(x=x, a=b, b=1) %}[{{ x }}|{{ a }}|{{ b }}]{% endmacro %}{{ m() }}{{ m(b=5) }}{{ m(1, 2) }}", R"({"x": "X"})"},
  {"macro_default_reading_itself_fails_when_used", "{% macro m(x=x.y) %}{% endmacro %}{{ m() }}", R"({"x": {"y": 1}})"},
  {"macro_keywords_fill_only_parameters_left_by_position", "{% macro m(a, b) %}{{ a }}{{ b }}{{ kwargs }}{% endmacro %}{{ m(1, a=2) }}", "{}"},
  {"macro_special_names_as_parameters_are_ordinary",
   "{% macro m(caller=none) %}[{{ caller }}]{% endmacro %}{{ m() }}{% call m() %}body{% endcall %}|{% macro v(varargs) %}[{{ varargs }}]{% endmacro %}{{ v(1) }}", "{}"},
  {"macro_varargs_parameter_takes_no_extra_arguments", "{% macro v(varargs) %}{{ varargs }}{% endmacro %}{{ v(1, 2) }}", "{}"},
  {"caller_parameter_without_default_fails", "{% macro m(caller) %}{{ caller() }}{% endmacro %}", "{}"},
  {"caller_outside_a_call_block_fails", "{% macro m() %}{{ caller() }}{% endmacro %}{{ m() }}", "{}"},

  // ---- Python's integers beyond 64 bits
  {"integers_beyond_64_bits",
   "{{ 2 ** 64 }} {{ 2 ** 64 - 1 }} {{ (2 ** 64) // 3 }} {{ (2 ** 64) % 7 }} {{ -(2 ** 63) - 1 }} {{ (-9223372036854775807 - 1) // -1 }} "
   "{{ 99999999999999999999 }} {{ 0x1ffffffffffffffff }} {{ 3 ** 100 }} {{ 12345678901234 * 98765432109876 }} {{ 9223372036854775807 + 1 }}", "{}"},
  {"integers_from_json_and_text_stay_exact",
   "{{ big }} {{ big + 1 }} {{ big is integer }} {{ [big] }} {{ {'a': big}|tojson }} {{ '12345678901234567890'|int }} "
   "{{ '-12345678901234567890'|int + 1 }} {{ 1e20|int }} {{ '1e20'|int }} {{ neg - 1 }} {{ -neg }}",
   R"({"big": 18446744073709551615, "neg": -9223372036854775808})"},
  {"big_integers_with_floats_and_filters",
   "{{ big / 3 }} {{ big * 1.5 }} {{ 2 ** 64 == 18446744073709551616.0 }} {{ 2 ** 53 + 1 == 9007199254740993.0 }} {{ 2 ** 53 + 1 > 9007199254740992.0 }} "
   "{{ 2 ** 70 > 1e21 }} {{ [3, 2 ** 64, -(2 ** 70)]|sort }} {{ [2 ** 64, 1]|max }} {{ [2 ** 64, 2 ** 64]|sum }} {{ (-(2 ** 64))|abs }} "
   "{{ (2 ** 64)|float }} {{ (2 ** 64 + 5)|round(-1) }} {{ 2 ** 64 is odd }} {{ {2 ** 64: 1}[2 ** 64] }} {{ {1e20: 'f'}[10 ** 20] }}",
   R"({"big": 18446744073709551615})"},
  {"big_integer_formatting",
   "{{ '%d %x %X %o|%5d' % (2 ** 64, 2 ** 64, 2 ** 70, 2 ** 65, 2 ** 64) }} {{ '{:,}|{:x}|{:_b}|{:>25}'.format(2 ** 64, 2 ** 64, 2 ** 65, 2 ** 64) }} "
   "{{ '%.2f'|format(2 ** 64) }} {{ (2 ** 64)|string|length }}", "{}"},
  {"big_integer_slices_clamp", "{{ [1, 2, 3][2 ** 64:] }} {{ [1, 2, 3][-(2 ** 64):] }} {{ [1, 2, 3][2 ** 64] is defined }} {{ 'abc'.find('c', -(2 ** 70)) }}", "{}"},
  {"big_integer_ranges",
   "{{ range(2 ** 64, 2 ** 64 + 3)|list }}|{{ range(2 ** 64 + 2, 2 ** 64 - 1, -1)|list }}|{{ range(9223372036854775800, 9223372036854775807, 5)|list }}|"
   "{{ range(1, 2, 2 ** 64)|list }}|{{ range(-9223372036854775807, -9223372036854775808, -1)|list }}", "{}"},
  {"range_longer_than_a_ssize_t_fails", "{{ range(-(2 ** 63), 2 ** 63 - 1)|length }}", "{}"},
  {"range_checks_its_arguments_in_order", "{{ range(2 ** 64, 1.5) }}", "{}"},
  {"powers_of_negative_numbers_with_integral_exponents",
   "{{ (-2) ** 2.0 }} {{ (-2.0) ** 3 }} {{ (-0.5) ** -2 }} {{ (-2) ** -1 }} {{ (-2) ** 65 }} {{ (-2.5) ** 2 }}", "{}"},
  {"round_of_a_float_to_the_most_negative_precision", "{{ 1.5|round(-9223372036854775808) }} {{ -1e300|round(-400) }}", "{}"},
  {"string_repeat_longer_than_a_ssize_t_fails", "{{ 'aé' * 2 ** 62 }}", "{}"},
  {"big_integer_repeat_fails", "{{ 'ab' * 2 ** 64 }}", "{}"},
  {"big_integer_too_large_for_a_float_fails", "{{ (10 ** 400) / 3.0 }}", "{}"},
  {"big_integer_decimal_text_over_python_limit_fails", "{{ (10 ** 5000)|string }}", "{}"},
  {"big_integer_width_fails", "{{ 'x'.center(2 ** 64) }}", "{}"},

  // ---- names, reserved names, blocks
  {"unicode_identifiers", "{{ café }}{% set é = 1 %}{{ é }}{% set 变量 = 'v' %}{{ 变量 }}{{ x‿y }}{{ Ⅻ }}", "{}"},
  {"identifier_with_a_non_identifier_character_fails", "{{ x² }}", "{}"},
  {"symbol_inside_a_name_fails", "{{ a→b }}", "{}"},
  {"loop_variable_named_loop_fails", "{% for loop in [1] %}{% endfor %}", "{}"},
  {"assigning_loop_inside_a_loop_fails", "{% for x in [1] %}{% if x %}{% set loop = 5 %}{% endif %}{% endfor %}", "{}"},
  {"loop_assigned_outside_loops", "{% set loop = 1 %}{{ loop }}", "{}"},
  {"self_renders_blocks", "{{ self.foo() }}{% block foo %}[{{ x }}]{% endblock %}|{{ self }}|{{ self.bar }}", R"({"x": "X"})"},
  {"blocks_see_only_the_top_level_unless_scoped",
   "{% set y = 2 %}{% for i in [1] %}{% block b %}[{{ i }}{{ y }}]{% endblock %}{% block c scoped %}[{{ i }}]{% endblock %}{% endfor %}"
   "{% block d %}{{ z }}{% endblock %}{% set z = 1 %}", R"({"z": "Z"})"},
  {"block_defined_twice_fails", "{% block a %}{% endblock %}{% block a %}{% endblock %}", "{}"},

  // ---- urlize, pprint, attr, the sandbox's private attributes, Markup's format
  {"urlize_links_urls_and_addresses",
   "{{ text|urlize }}|{{ 'x http://example.com/long/path d'|urlize(10, true, '_blank', 'me') }}|{{ 'tel:123 x'|urlize(extra_schemes=['tel:']) }}|{{ none|urlize }}",
   R"({"text": "see https://example.com/a?b=1. and (www.test.org), mail me@x.io or mailto:a@b.co,\n<http://1.2.3.4:80/x> foo.com bar.txt (http://ex.com/a_(b)). www.\u00fcn\u00ef.com/\u00e4 http://[::1]:8/"})"},
  {"urlize_is_markup_while_autoescaping",
   "{% autoescape true %}{{ '<http://x.com> & y@z.com'|urlize }}{% endautoescape %}|{{ ('<b>http://x.com</b>'|safe)|urlize }}", "{}"},
  {"urlize_with_a_bad_scheme_fails", "{{ 'a'|urlize(extra_schemes=['t']) }}", "{}"},
  {"pprint_is_pformat",
   "{{ {'zeta': 'a' * 30, 'alpha': ['x' * 20, 'y' * 20, {'k': 'v' * 40}], 'mid': (1, 2), 3: none}|pprint }}|{{ ('word ' * 40)|pprint }}|"
   "{{ ['line one\\nline two ' * 5, 'short', ('t' * 90,)]|pprint }}|{{ {1: 'a', 'b': 2, none: 3}|pprint }}|{{ [[[['deep ' * 20]]]]|pprint }}|"
   "{{ range(30)|list|pprint }}|{{ [('a ' * 50)|safe]|pprint }}|{{ messages|pprint }}", kChat},
  {"attr_reaches_methods_not_keys",
   "{{ d|attr('items') is defined }} {{ (d|attr('items'))()|list }} {{ d|attr('a') is defined }} {{ 'ab'|attr('upper') is callable }} "
   "{% set ns = namespace(y=2) %}{{ ns|attr('y') }}", R"({"d": {"a": 1}})"},
  {"private_attributes_are_unsafe_undefined",
   "{{ x.__class__ }}|{{ x._priv }}|{{ xs.__len__ }}|{{ {'_a': 1}._a }}|{{ {'__class__': 1}.__class__ }}|{{ {'__class__': 1}['__class__'] }}|"
   "{{ x.__nothing__ is defined }}|{{ x['__class__'] is defined }}", R"({"x": "s", "xs": [1]})"},
  {"using_an_unsafe_attribute_fails", "{{ x.__class__.__name__ }}", R"({"x": "s"})"},
  {"attr_of_an_unsafe_attribute_fails_when_used", "{{ (xs|attr('__class__')).x }}", R"({"xs": [1]})"},
  {"private_namespace_attribute_fails_when_used", "{% set ns = namespace(_x=1) %}{{ ns._x }}{{ ns._x.real }}", "{}"},
  {"markup_format_escapes_fields_after_formatting",
   "{{ ('{0[role]}|{0[content]}|{1[0]}|{m.role}|{m[content]!r}'|safe).format(messages[0], ['<a>'], m=messages[1]) }}|{{ ('{0!r}|{0!s}|{0:>5}'|safe).format('<') }}|"
   "{{ ('{0}{1}'|safe).format('<'|safe, 1.5) }}|{{ ('{a}'|safe).format_map({'a': '<'}) }}|{{ ('%(a)s and %(b)r'|safe) % {'a': '<x>', 'b': '&'} }}", kChat},
  {"markup_argument_with_a_format_spec_fails", "{{ ('{0:>5}'|safe).format('<'|safe) }}", "{}"},

  // ---- dicts past the size where they are hashed keep Python's keys and order
  {"large_dicts_keep_python_key_equality_and_order",
   "{% set d = {} %}{% for i in range(40) %}{% do d.update({i: i * 2}) %}{% endfor %}{{ d[1.0] }} {{ d[true] }} {{ 39.0 in d }} {{ d.pop(5) }} "
   "{% for i in range(0, 40, 3) %}{% do d.pop(i, none) %}{% endfor %}{{ d }} {{ d.popitem() }} {{ d.popitem() }} {{ d|length }} "
   "{% set e = d.copy() %}{% do e.update({'k': 1}) %}{{ e == d }} {{ d == d.copy() }} {{ e.k }}", "{}"},
  {"large_dicts_of_mixed_keys",
   "{% set d = {} %}{% for i in range(20) %}{% do d.update({(i, 'x'): 1, 1e20: 2, 100000000000000000000: 3, 'k' ~ i: i}) %}{% endfor %}"
   "{{ d|length }} {{ d[(3, 'x')] }} {{ d[1e20] }} {{ d.k19 }} {{ 'k20' in d }} {{ d|list|last }} {% set ns = namespace() %}"
   "{% for i in range(30) %}{% set ns.a = i %}{% endfor %}{{ ns.a }}", "{}"},

  // ---- syntax errors (Jinja2 raises TemplateSyntaxError for each)
  {"unclosed_if_fails", "{% if true %}open", "{}"},
  {"unknown_tag_fails", "{% frobnicate %}", "{}"},
  {"mismatched_end_tag_fails", "{% for x in y %}{% endif %}", "{}"},
  {"unbalanced_brackets_fail", "{{ (1 + 2] }}", "{}"},
  {"unterminated_string_fails", "{{ 'abc }}", "{}"},
  {"missing_expression_fails", "{{ }}", "{}"},
  {"unclosed_comment_fails", "{# never closed", "{}"},
  {"break_outside_loop_fails", "{% break %}", "{}"},
  {"chained_is_fails", "{{ 1 is odd is odd }}", "{}"},
  {"default_before_required_fails", "{% macro m(a=1, b) %}{% endmacro %}", "{}"},
  {"assign_to_literal_fails", "{% set 1 = 2 %}", "{}"},
};
// clang-format on

struct ReferenceResult {
  // True only when Jinja2 rendered without raising. It starts false, but every element is built
  // from the reference output's "ok" field.
  bool ok = false;
  // Which meaning applies depends on ok. The test either compares it byte for byte with our output
  // or maps it through reference_error_name before comparing it with our error type.
  std::string text;  // the rendered text, or the exception name
  // Python's exception message. It is empty when ok is true and is only ever printed as context
  // next to a failure. Messages are never compared, so wording may differ between the engines as
  // long as the error kind matches.
  std::string message;
};

// Reads a whole file as raw bytes. A file that cannot be opened yields an empty string rather than
// an error, because inserting a streambuf that produces no characters just sets failbit on the
// string stream. The caller then fails when it parses that empty text as JSON.
std::string read_all(const std::string& path) {
  // Binary mode keeps the rendered text byte-exact. Without it, a platform that translates line
  // endings could turn "\r\n" produced by Jinja2 into something our output would never match, for
  // example in crlf_becomes_lf.
  std::ifstream in(path, std::ios::binary);
  // Collects the file into memory so the caller can hand one string to json::parse.
  std::stringstream buffer;
  // Streams the entire buffer in one step. This avoids line-based reading, which would drop or
  // alter newline characters that the comparison must see.
  buffer << in.rdbuf();
  // Returned by value. The stream and file close as the function returns, so nothing stays open
  // while the results are parsed.
  return buffer.str();
}

// Renders every case with Python's Jinja2 in one process.
std::vector<ReferenceResult> render_with_reference() {
  // Request document sent to the reference script: an object whose "cases" array mirrors kCases
  // one for one. The script is expected to answer with an array in the same order, since results
  // are later indexed by the row position i.
  json request;
  // Starting from an explicit empty array means that even a table with no rows still sends a
  // "cases" key the script can iterate.
  request["cases"] = json::array();
  // Each row becomes {"template", "variables"}, with the variables parsed into real JSON rather
  // than passed as text. The order of push_back calls follows the table order, which the
  // index-based matching in the test relies on.
  for (const LiveCase& c : kCases) request["cases"].push_back({{"template", c.source}, {"variables", json::parse(c.variables)}});
  // TempDir already ends with a path separator, so appending a plain prefix lands the files inside
  // it. Adding the process id means two test binaries running at once, for example under a
  // parallel test runner, write different request and result files instead of overwriting each
  // other's.
  std::string stem = ::testing::TempDir() + "jinja_live_" + std::to_string(::getpid());
  // Both files share the stem. Their suffixes keep the request and the reply apart.
  std::string in_path = stem + "_cases.json", out_path = stem + "_results.json";
  // The ofstream is a temporary, so it is flushed and closed at the end of this statement. That
  // guarantees the whole request is on disk before the shell command below starts reading it.
  // Holding the stream in a named variable until after std::system would risk the script seeing a
  // partial file.
  std::ofstream(in_path, std::ios::binary) << request.dump();
  // ORVALE_PYTHON and JINJA2_REFERENCE_SCRIPT are joined into one shell command that feeds the
  // request on standard input and captures standard output in the results file. Anything the
  // script prints to standard output therefore becomes part of the JSON that is parsed next.
  std::string command = std::string(ORVALE_PYTHON) + " " + JINJA2_REFERENCE_SCRIPT + " < " + in_path + " > " + out_path;
  // A nonzero exit status, including an interpreter or script that cannot be found, gives an empty
  // vector. The test turns the resulting size mismatch into one clear assertion instead of a JSON
  // parse error or out-of-range reads.
  if (std::system(command.c_str()) != 0) return {};
  // Filled in reply order, so results[i] belongs to kCases[i].
  std::vector<ReferenceResult> results;
  // The results file must hold a JSON array. If it is empty or malformed, json::parse throws and
  // gtest reports the test as failed with that exception.
  for (const json& r : json::parse(read_all(out_path))) {
    // The reference marks each result with a boolean "ok". get<bool> throws if the field holds any
    // other type, rather than guessing.
    bool ok = r["ok"].get<bool>();
    // On success only "text" is read and message stays empty. On failure "type" (the Python
    // exception class name) is stored in text and "message" alongside it. For example, a Jinja2
    // UndefinedError gives {false, "UndefinedError", "..."}.
    results.push_back({ok, ok ? r["text"].get<std::string>() : r["type"].get<std::string>(), ok ? "" : r["message"].get<std::string>()});
  }
  // Its size equals the number of rows only when the script answered every case. The test checks
  // this before indexing.
  return results;
}

// Our error names follow Python's exception names; these are the few Jinja2
// exceptions that we report under their base class or a name of our own.
std::string reference_error_name(const std::string& python_name) {
  // Python reports a TemplateSyntaxError's class name in different forms depending on how the
  // script names it. Mapping "SyntaxError" here lets, for example, unclosed_if_fails match our
  // TemplateSyntaxError from the parse step.
  if (python_name == "SyntaxError") return "TemplateSyntaxError";
  // Jinja2 raises FilterArgumentError for bad filter arguments, and our engine reports these under
  // TemplateRuntimeError. Translating the name keeps such rows comparable, since only the type
  // strings are compared.
  if (python_name == "FilterArgumentError") return "TemplateRuntimeError";
  // A Python RecursionError, for example from deep macro recursion, is expected to appear on our
  // side as ResourceLimitError, our own name for running past a limit.
  if (python_name == "RecursionError") return "ResourceLimitError";
  // Any other name passes through unchanged, so "UndefinedError", "TypeError" or
  // "ZeroDivisionError" from Jinja2 must match our error type text exactly.
  return python_name;
}

// Builds the environment our engine uses for every row. The settings mirror the chat-host setup
// named in the file header, so both engines see the same whitespace rules.
jinja::Environment chat_host_environment() {
  // Starts from the defaults of jinja::Settings and changes only the fields below. Every other
  // behaviour, such as autoescaping being off, comes from those defaults.
  jinja::Settings settings;
  // Removes the first newline after a block tag. Rows such as trim_and_lstrip and plus_keeps_trim
  // ("+%}" turns this off for one tag) depend on it.
  settings.trim_blocks = true;
  // Strips spaces and tabs from the start of a line up to a block tag, but not before "{{" tags.
  // variable_tag_not_lstripped and plus_keeps_lstrip check both halves of that rule.
  settings.lstrip_blocks = true;
  // A fixed clock makes strftime_now give the same text on every run, so our side of the
  // strftime_now row does not depend on when the test executes. The lambda captures nothing and
  // returns a fresh CivilTime each call.
  settings.clock = [] { return jinja::CivilTime{2025, 1, 15, 9, 30, 0}; };
  // Returned by value and kept for the whole loop, so all rows share one configured environment.
  return jinja::Environment(settings);
}

// One test for the whole table: Jinja2 renders every case in one process.
TEST(LiveComparison, SameAsJinja2) {
  // Python renders everything first, in one process, before any of our rendering. A missing
  // interpreter therefore shows up once, as the size check below, instead of as hundreds of row
  // failures.
  std::vector<ReferenceResult> reference = render_with_reference();
  // ASSERT rather than EXPECT: it stops the test here, because reference[i] below would read past
  // the end of a short vector. The streamed text appears only when the sizes differ, for example
  // when the script exited nonzero and an empty vector came back.
  ASSERT_EQ(reference.size(), std::size(kCases)) << "the reference renderer did not run";
  // One environment for all rows. Each row parses its own template, and state created by a
  // template (sets, namespaces, mutated lists) lives in that render, not in env.
  jinja::Environment env = chat_host_environment();
  // Walks the table by index, the only link between a row and its reference result.
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    // Row under test.
    const LiveCase& c = kCases[i];
    // Result Jinja2 produced for this same row.
    const ReferenceResult& expected = reference[i];
    // Every failure reported until the end of this iteration carries the row name, for example
    // "dash_strips_both_ways". Without it, a failed EXPECT_EQ would give no hint which of the rows
    // differed.
    SCOPED_TRACE(c.name);
    // Parsing happens per row, so a syntax error in one template only affects that row.
    auto parsed = env.parse(c.source);
    // A parse failure is wrapped into a Result<std::string> carrying the same error, so syntax
    // errors and render errors take one path through the checks. For example, unknown_tag_fails
    // never renders, and its parse error type is compared with Jinja2's. The variables are
    // reparsed here so each render gets a fresh copy.
    auto rendered = parsed ? parsed.value().render(json::parse(c.variables)) : jinja::Result<std::string>(parsed.error());
    // When Jinja2 succeeded, ours must succeed and produce byte-identical text, including trailing
    // newlines and whitespace.
    if (expected.ok) {
      // gtest evaluates the streamed message only when the check fails, so error().describe() is
      // read only from a result that really holds an error.
      EXPECT_TRUE(rendered.ok()) << rendered.error().describe();
      // Guards value(). Without it, a failed render would also be read as text after the failure
      // was already reported.
      if (rendered.ok()) {
        // Exact string equality. For example, a difference in float printing such as {{ 0.1 + 0.2
        // }} or in whitespace trimming shows up here as a text diff.
        EXPECT_EQ(rendered.value(), expected.text);
      }
    } else if (rendered.ok()) {
      // Jinja2 raised but ours produced text. This is reported with Jinja2's exception name and
      // message plus our output, so it is clear which side accepted the template.
      ADD_FAILURE() << "Jinja2 raised " << expected.text << ": " << expected.message << "\nours rendered: " << rendered.value();
    } else {
      // Both sides failed, so only the kind of failure is compared: our error type against
      // Jinja2's exception name after the mapping above. For example, Python's ZeroDivisionError
      // in division_by_zero_fails must be "ZeroDivisionError" on our side too. Both messages are
      // printed only as context when the types differ.
      EXPECT_EQ(rendered.error().type, reference_error_name(expected.text)) << "Jinja2: " << expected.message
                                                                             << "\nours: " << rendered.error().message;
    }
  }
}

}  // namespace
