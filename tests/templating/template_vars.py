"""The template variables the renderer builds from a render configuration, written
independently of the library so that the built-in templates can be checked on their own.

A configuration is the JSON form of the render options (RenderFmt3Options for fmt3,
RenderFmt4Options for fmt4 and fmt5). `variables(config, generation, jinja)` returns the
variables in the order the renderer inserts them; the Liquid templates get the template
shape, the Jinja templates the Jinja shape and the Jinja-only variables.
"""
import json

import house_json


class ValidationError(ValueError):
    pass


def json_escape_string(text):
    return house_json.dumps(text)[1:-1]


def _enum(config, key, default=None):
    if key not in config:
        return default
    value = config[key]
    return None if value is None else value.upper()


# Special-token escaping: the table applies in ascending byte order of its keys.

def escape_text(text, table):
    for key in sorted(table, key=lambda k: k.encode("utf-8")):
        text = text.replace(key, table[key])
    return text


def escape_value(value, table):
    if isinstance(value, str):
        return escape_text(value, table)
    if isinstance(value, list):
        return [escape_value(v, table) for v in value]
    if isinstance(value, dict):
        return escape_document(value, table)
    return value


def escape_document(document, table):
    escaped = {}
    for key, value in document.items():
        escaped[escape_text(key, table)] = escape_value(value, table)
    return escaped


# Tool-call numbering by first appearance; number 0 is the documents' pseudo-call.

def doc_id(document):
    value = document.get("id") if isinstance(document, dict) else None
    return value if isinstance(value, str) else ""


def render_ids(messages, documents):
    ids, numbers = [], {}
    if documents:
        ids.append("")
    for message in messages:
        if message["role"].lower() == "tool":
            key = message.get("tool_call_id") or ""
            if key not in numbers:
                numbers[key] = len(ids)
                ids.append(key)
        else:
            for call in message.get("tool_calls", []):
                if call["id"] not in numbers:
                    numbers[call["id"]] = len(ids)
                    ids.append(call["id"])
    return numbers


def with_citations(text, inserts):
    if not inserts:
        return text
    pending = sorted(inserts, key=lambda i: i[0])
    out, k = [], 0

    def write_at(position):
        nonlocal pending
        if pending and pending[0][0] == position:
            _, is_end, payload = pending[0]
            out.append(f"</co: {payload}>" if is_end else "<co>")
            pending = [p for p in pending if p[0] != position]

    for k, ch in enumerate(text):
        write_at(k)
        out.append(ch)
    write_at(len(text))
    return "".join(out)


def citation_inserts(citation):
    groups = {}
    for source in citation["sources"]:
        groups.setdefault(source["tool_call_index"], []).extend(source["tool_result_indices"])
    payload = ",".join(f"{n}:[{','.join(str(i) for i in indices)}]" for n, indices in groups.items())
    return [(citation["start_index"], False, ""), (citation["end_index"], True, payload)]


def tool_item(item, table):
    kind = item["type"].lower()
    if kind == "text":
        if item.get("text") is None:
            raise ValidationError("text content type must have text field")
        return house_json.dumps({"content": escape_text(item["text"], table)})
    if kind == "thinking":
        raise ValidationError("thinking content type cannot be used in tool messages")
    if kind == "image":
        if item.get("image") is None:
            raise ValidationError("image content type must have image field")
        return house_json.dumps({"image_content": item["image"]["template_placeholder"]})
    if kind == "document":
        if item.get("document") is None:
            raise ValidationError("document content type must have document field")
        return house_json.dumps(escape_document(item["document"], table))
    if kind == "multipart":
        if item.get("multipart") is None:
            raise ValidationError("multipart content type must have multipart field")
        parts = []
        for part in item["multipart"]:
            if part["type"].lower() == "document":
                raise ValidationError("document content cannot be nested in multipart content")
            if part["type"].lower() == "multipart":
                raise ValidationError("multipart content cannot be nested in other multipart content")
            parts.append(tool_item(part, table))
        return "[" + ", ".join(parts) + "]"
    raise ValidationError("invalid content type")


def messages_to_template(messages, documents, table):
    numbers = render_ids(messages, documents)
    seen, result_index, out = set(), {}, []
    for i, message in enumerate(messages):
        role = message["role"].upper()
        if role == "TOOL":
            if message.get("tool_call_id") is None:
                raise ValidationError(f"tool message[{i}] missing tool_call_id")
            number = numbers[message["tool_call_id"]]
            if not out or out[-1]["role"] != "TOOL":
                out.append({"role": "TOOL", "tool_calls": [], "content": [], "tool_results": []})
            results = out[-1]["tool_results"]
            key = message["tool_call_id"]
            if key not in result_index or result_index[key][0] is not results:
                results.append({"tool_call_id": number, "documents": []})
                result_index[key] = (results, len(results) - 1)
            target = results[result_index[key][1]]
            for item in message.get("content", []):
                target["documents"].append(tool_item(item, table))
            continue
        calls = message.get("tool_calls", [])
        if role == "CHATBOT":
            for call in calls:
                if call["id"] == "":
                    raise ValidationError(f"message[{i}] has tool call with empty id")
                if call["id"] in seen:
                    raise ValidationError(f"message[{i}] has duplicate tool call id: {call['id']}")
                seen.add(call["id"])
        elif calls:
            raise ValidationError("tool calls are only supported for chatbot/assistant messages")
        content = message.get("content", [])
        citations = message.get("citations", [])
        items = []
        for j, item in enumerate(content):
            if len(content) == 1:
                applicable = citations
            elif j == 0:
                applicable = [c for c in citations if c["is_thinking"]]
            elif j == 1:
                applicable = [c for c in citations if not c["is_thinking"]]
            else:
                applicable = []
            inserts = [x for c in applicable for x in citation_inserts(c)]
            kind = item["type"].lower()
            if kind == "text":
                text = item.get("text") or ""
                data = text if role == "SYSTEM" else with_citations(escape_text(text, table), inserts)
                items.append({"type": "text", "data": data})
            elif kind == "thinking":
                items.append({"type": "thinking",
                              "data": with_citations(escape_text(item.get("thinking") or "", table), inserts)})
            elif kind == "image":
                image = item.get("image")
                items.append({"type": "image", "data": image["template_placeholder"] if image else ""})
            elif kind == "document":
                raise ValidationError("content type object is not supported for non-tool messages")
            elif kind == "multipart":
                raise ValidationError("content type multipart is not supported for non-tool messages")
        tool_calls = [house_json.dumps({"tool_call_id": str(numbers[c["id"]]), "tool_name": c["name"],
                                  "parameters": json.loads(c["parameters"])}) for c in calls]
        out.append({"role": role, "tool_calls": tool_calls, "content": items, "tool_results": []})
    return out


def tools_to_template(tools):
    return [{"name": json_escape_string(t["name"]),
             "definition": {"description": json_escape_string(t["description"]),
                            "json_schema": house_json.dumps(t["parameters"])}} for t in tools]


def jinja_messages(template_messages, fmt5):
    out = []
    for message in template_messages:
        message = json.loads(json.dumps(message))
        if message["tool_calls"]:
            calls = []
            for text in message["tool_calls"]:
                parsed = json.loads(text)
                name = parsed.get("tool_name", "")
                calls.append({"id": parsed.get("tool_call_id"), "type": "function",
                              "function": {"name": name if fmt5 else json_escape_string(name),
                                           "arguments": parsed.get("parameters")}})
            had_calls, message["tool_calls"] = True, calls
        else:
            had_calls = False
        if message["content"] and message["role"].lower() != "tool":
            for k, item in enumerate(message["content"]):
                kind = item["type"]
                if k == 0 and kind == "text" and had_calls:
                    kind = item["type"] = "thinking"
                item[kind] = item.get("data")
        if message["tool_results"]:
            replacements = {}
            for result in message["tool_results"]:
                number = result["tool_call_id"]
                if number not in replacements:
                    replacements[number] = {"role": "tool", "tool_call_id": number, "content": []}
                for document in result["documents"]:
                    replacements[number]["content"].append(
                        {"type": "document", "document": {"data": json.loads(document)}})
            out.extend(replacements.values())
        else:
            out.append(message)
    return out


def variables(config, generation, jinja):
    """The variables for `generation` ("fmt3", "fmt4" or "fmt5"; fmt5 is always Jinja)."""
    table = config.get("escaped_special_tokens", {})
    messages = config.get("messages", [])
    documents = config.get("documents", [])
    tools = config.get("available_tools", [])
    if generation == "fmt3" and any(c["type"].lower() == "multipart"
                                    for m in messages for c in m.get("content", [])):
        raise ValidationError("multipart content type is not supported for fmt 3")
    tmessages = messages_to_template(messages, documents, table)
    if jinja:
        tmessages = jinja_messages(tmessages, generation == "fmt5")
        tdocs = [escape_document(d, table) for d in documents]
        ttools = [{"type": "function", "function": {"name": json_escape_string(t["name"]),
                                                    "description": json_escape_string(t["description"]),
                                                    "parameters": t["parameters"]}} for t in tools]
    else:
        tdocs = [house_json.dumps(escape_document(d, table)) for d in documents]
        ttools = tools_to_template(tools)
    reasoning_type = _enum(config, "reasoning_type")
    v = dict(config.get("additional_template_fields", {}))
    if generation == "fmt3":
        citation = _enum(config, "citation_quality", "ON")
        v["preamble"] = config.get("dev_instruction")
        v["messages"], v["documents"], v["available_tools"] = tmessages, tdocs, ttools
        v["citation_mode"] = citation
        v["safety_mode"] = _enum(config, "safety_mode")
        if reasoning_type is not None:
            v["reasoning_options"] = {"enabled": reasoning_type == "ENABLED"}
        v["skip_preamble"] = config.get("skip_preamble", False)
        v["skip_thinking"] = reasoning_type == "DISABLED"
    else:
        grounding = _enum(config, "grounding", "ENABLED")
        v["developer_instruction"] = config.get("dev_instruction")
        v["platform_instruction_override"] = config.get("platform_instruction")
        v["messages"], v["documents"], v["available_tools"] = tmessages, tdocs, ttools
        v["grounding"] = grounding
    v["response_prefix"] = config.get("response_prefix") or ""
    v["json_schema"] = config.get("json_schema")
    v["json_mode"] = config.get("json_mode", False)
    if jinja:
        v["add_generation_prompt"] = True
        v["bos_token"] = "<BOS_TOKEN>"
        v["regen_tool_call_ids"] = False
        v["convert_first_system_msg"] = False
        v["tools"] = v["available_tools"]
        if reasoning_type is not None:
            v["reasoning"] = reasoning_type == "ENABLED"
        if v["json_mode"] or v["json_schema"] is not None:
            v["response_format"] = {"type": "json_object"}
            if v["json_schema"] is not None:
                v["response_format"]["schema"] = v["json_schema"]
        if generation == "fmt3":
            v["developer_preamble"] = v["preamble"]
            if citation != "OFF":
                v["enable_citations"] = True
        else:
            v["developer_preamble"] = v["developer_instruction"]
            v["enable_citations"] = grounding == "ENABLED"
    return v
