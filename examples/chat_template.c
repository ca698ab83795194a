/* Renders a conversation through a chat template of this program's own with
 * libzelvan_orvale: the prompt, then the assistant's text that the template's
 * generation blocks mark (what a training pipeline keeps unmasked), then the
 * error of a template that cannot be parsed. */
#include <stdio.h>

#include "zelvan_orvale/orvale.h"

static const char *const kTemplate =
    "{{ bos_token }}{% for m in messages %}<|{{ m.role }}|>\n"
    "{% if m.role == 'assistant' %}{% generation %}{{ m.content }}{% endgeneration %}"
    "{% else %}{{ m.content }}{% endif %}<|end|>\n"
    "{% endfor %}"
    "{% if add_generation_prompt %}<|assistant|>\n{% endif %}"
    "{{ strftime_now('%d %b %Y') }}";

static const char *const kVariables =
    "{\"bos_token\": \"<s>\", \"add_generation_prompt\": true, \"messages\": ["
    "{\"role\": \"user\", \"content\": \"How long do cats sleep?\"},"
    "{\"role\": \"assistant\", \"content\": \"12 to 16 hours a day.\"},"
    "{\"role\": \"user\", \"content\": \"And kittens?\"}]}";

int main(void) {
  const CLocalTime now = {2025, 1, 15, 9, 30, 0};
  OrvaleChatTemplate *chat_template = orvale_chat_template_new(kTemplate, &now);
  int status = 0;
  CRenderResult *result = orvale_chat_template_render_with_generation_spans(chat_template, kVariables);
  if (result->error != NULL) {
    printf("error: %s\n", result->error);
    status = 1;
  } else {
    printf("%s\n---\n", result->result);
    for (size_t i = 0; i < result->generation_spans_count; ++i) {
      const CGenerationSpan *span = &result->generation_spans[i];
      printf("generated [%zu, %zu): %.*s\n", span->start, span->end, (int)(span->end - span->start),
             result->result + span->start);
    }
  }
  orvale_render_result_free(result);
  orvale_chat_template_free(chat_template);

  OrvaleChatTemplate *broken = orvale_chat_template_new("{% for m in messages %}\n{{ m }", NULL);
  printf("broken template: %s\n", orvale_chat_template_error(broken));
  orvale_chat_template_free(broken);
  return status;
}
