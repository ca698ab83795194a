# The built-in prompt templates, in the order of BuiltinTemplate
# (src/templating/builtin_templates.hpp). Each entry is NAME=FILE[+FILE...]:
# a template is its files concatenated, so a piece that several templates
# share is written once.
#
# Fragments: shared/ holds the documents' pseudo-tool definition, one JSON line
# that the Liquid and the Jinja templates both write (each engine's
# document-tool.begin/common fragments around it keep it in a variable);
# liquid/ and jinja/ hold the engines' own pieces.
set(ORVALE_LIQUID_HEAD "liquid/document-tool.begin.liquid+shared/direct-injected-document.json+liquid/common.liquid")
set(ORVALE_JINJA_HEAD "jinja/document-tool.begin.jinja+shared/direct-injected-document.json+jinja/common.jinja")
set(ORVALE_FMT3_JINJA "${ORVALE_JINJA_HEAD}+jinja/json-calls.jinja+jinja/fmt3.jinja+jinja/conversation.jinja+jinja/generation-prefix.jinja")
set(ORVALE_FMT4_JINJA "${ORVALE_JINJA_HEAD}+jinja/json-calls.jinja+jinja/fmt4.jinja+jinja/conversation.jinja")
set(ORVALE_FMT5_JINJA "jinja/reasoning-default.jinja+${ORVALE_JINJA_HEAD}+jinja/zorl-calls.jinja")
set(ORVALE_FMT5_TAIL "jinja/fmt4.jinja+jinja/conversation.jinja+jinja/generation-thinking.jinja")
set(ORVALE_BUILTIN_TEMPLATES
  "fmt3-liquid=${ORVALE_LIQUID_HEAD}+liquid/fmt3.liquid+liquid/conversation.liquid"
  "fmt4-liquid=${ORVALE_LIQUID_HEAD}+liquid/fmt4.liquid+liquid/conversation.liquid"
  "fmt3-v1=jinja/fmt3-v1.jinja+${ORVALE_FMT3_JINJA}"
  "fmt3-v2=jinja/reasoning-default.jinja+${ORVALE_FMT3_JINJA}"
  "fmt3-v3=jinja/fmt3-v3.jinja+jinja/reasoning-default.jinja+${ORVALE_FMT3_JINJA}"
  "fmt4-v1=${ORVALE_FMT4_JINJA}+jinja/generation-prefix.jinja"
  "fmt4-v2=jinja/reasoning-default.jinja+${ORVALE_FMT4_JINJA}+jinja/generation-thinking.jinja"
  "fmt4_hf=jinja/fmt4_hf.jinja+jinja/reasoning-default.jinja+${ORVALE_FMT4_JINJA}+jinja/generation-thinking.jinja"
  "fmt5=${ORVALE_FMT5_JINJA}+jinja/zorl-value.jinja+${ORVALE_FMT5_TAIL}"
  "fmt5-strict=${ORVALE_FMT5_JINJA}+jinja/zorl-tool-param.jinja+jinja/fmt5-strict.jinja+${ORVALE_FMT5_TAIL}"
  "fmt5-no-escape=${ORVALE_FMT5_JINJA}+jinja/zorl-tool-param.jinja+jinja/fmt5-no-escape.jinja+${ORVALE_FMT5_TAIL}"
)
