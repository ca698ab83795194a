# The built-in prompt templates, in the order of BuiltinTemplate
# (src/templating/builtin_templates.hpp). Each entry is NAME=FILE[+FILE...]:
# a template is its files concatenated, so a piece that several templates
# share is written once.
set(ORVALE_BUILTIN_TEMPLATES
  "fmt3-liquid=fmt3.liquid"
  "fmt4-liquid=fmt4.liquid"
  "fmt3-v1=fmt3-v1.jinja"
  "fmt3-v2=fmt3-v2.jinja"
  "fmt3-v3=fmt3-v3.jinja"
  "fmt4-v1=fmt4-v1.jinja"
  "fmt4-v2=fmt4-v2.jinja"
  "fmt4_hf=fmt4_hf.jinja"
  "fmt5=fmt5.jinja"
  "fmt5-strict=fmt5-strict.jinja"
  "fmt5-no-escape=fmt5-no-escape.jinja"
)
