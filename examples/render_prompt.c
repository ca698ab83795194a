/* Renders a short conversation with a tool call into an fmt4 prompt through
 * libzelvan_orvale: once with a small Jinja template of this program's own,
 * whose prompt it prints, and once with the library's built-in template. */
#include <stdio.h>

#include "zelvan_orvale/orvale.h"

/* Sees the conversation as the library hands it to Jinja templates: tool
   calls numbered from 0, tool results as documents. (The engine drops the
   newline right after a block tag, so each line ends with an expression.) */
static const char *const kTemplate =
    "{{ bos_token }}developer: {{ developer_instruction }}\n"
    "{% for tool in tools %}tool {{ tool.function.name }}: {{ tool.function.description }} "
    "{{ tool.function.parameters|tojson }}\n"
    "{% endfor %}"
    "{% for message in messages %}<{{ message.role }}>"
    "{% for item in message.content %}"
    "{% if item.type == 'document' %} result of call {{ message.tool_call_id }}: {{ item.document.data|tojson }}"
    "{% else %} {{ item.type }}: {{ item.data }}{% endif %}"
    "{% endfor %}"
    "{% for call in message.tool_calls %} call {{ call.id }}: {{ call.function.name }}"
    "({{ call.function.arguments|tojson }}){% endfor %}"
    " </{{ message.role }}>\n"
    "{% endfor %}"
    "<CHATBOT>";

static const CContent user_content[] = {{.type = ORVALE_CONTENT_TEXT, .text = "How long do cats sleep?"}};
static const CContent chatbot_content[] = {{.type = ORVALE_CONTENT_TEXT, .text = "I will look it up."}};
static const CToolCall chatbot_calls[] = {{"call_a", "web_search", "{\"query\": \"cat sleep hours\"}"}};
static const CContent tool_content[] = {
    {.type = ORVALE_CONTENT_DOCUMENT, .document = "{\"title\": \"Cat sleep\", \"text\": \"Cats sleep 12 to 16 hours.\"}"}};

static const CMessage messages[] = {
    {.role = ORVALE_ROLE_USER, .content = user_content, .content_count = 1},
    {.role = ORVALE_ROLE_CHATBOT, .content = chatbot_content, .content_count = 1, .tool_calls = chatbot_calls,
     .tool_calls_count = 1},
    {.role = ORVALE_ROLE_TOOL, .content = tool_content, .content_count = 1, .tool_call_id = "call_a"},
};

static const CTool tools[] = {
    {"web_search", "Searches the web.",
     "{\"type\": \"object\", \"properties\": {\"query\": {\"type\": \"string\"}}, \"required\": [\"query\"]}"},
};

/* Prints the prompt when asked, or the error, and releases the result;
   returns 0 when it held an error. */
static int report(const char *title, CRenderResult *result, int print_prompt) {
  int ok = result->error == NULL;
  if (!ok) {
    printf("%s: error: %s\n", title, result->error);
  } else if (print_prompt) {
    printf("%s:\n%s\n", title, result->result);
  } else {
    printf("%s: rendered\n", title);
  }
  orvale_render_result_free(result);
  return ok;
}

int main(void) {
  CRenderFmt4Options options = {.messages = messages,
                                .messages_count = sizeof messages / sizeof messages[0],
                                .available_tools = tools,
                                .available_tools_count = sizeof tools / sizeof tools[0]};
  int ok;

  options.dev_instruction = "Answer in one sentence.";
  options.template_jinja = kTemplate;
  options.use_jinja = true;
  ok = report("own Jinja template", orvale_render_fmt4(&options), 1);

  /* Liquid with `template` "" (or NULL): the built-in fmt4 template. */
  options.template = "";
  options.template_jinja = NULL;
  options.use_jinja = false;
  ok &= report("built-in template", orvale_render_fmt4(&options), 0);
  return ok ? 0 : 1;
}
