#!/usr/bin/env ruby
# frozen_string_literal: true

# Renders test cases with the Ruby Liquid gem, the engine ours must match.
# Reads a JSON array of {"template", "data", "strict"} from standard input and
# writes a JSON array of {"output"} or {"error"} in the same order. A render
# error counts as an error (render!), as our engine reports it.
require "json"
require "liquid"

results = JSON.parse($stdin.read).map do |kase|
  mode = kase["strict"] ? :strict : :lax
  template = Liquid::Template.parse(kase["template"], error_mode: mode, line_numbers: true)
  { "output" => template.render!(kase["data"] || {}) }
rescue StandardError, SystemStackError => e
  { "error" => e.message }
end
puts JSON.generate(results)
