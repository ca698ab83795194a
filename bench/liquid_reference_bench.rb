#!/usr/bin/env ruby
# frozen_string_literal: true

# Times Ruby's Liquid on a template: parses ITERATIONS times, then renders a
# parsed copy ITERATIONS times, and prints the mean of each in microseconds of
# this thread's CPU time (as `orvale template --bench` counts ours), so that
# other work on a busy machine disturbs the figures as little as possible.
# Usage: ruby liquid_reference_bench.rb TEMPLATE DATA.json ITERATIONS
require "json"
require "liquid"

source = File.read(ARGV[0], encoding: "UTF-8")
data = JSON.parse(File.read(ARGV[1], encoding: "UTF-8"))
iterations = Integer(ARGV[2])

clock = -> { Process.clock_gettime(Process::CLOCK_THREAD_CPUTIME_ID) }
start = clock.call
iterations.times { Liquid::Template.parse(source) }
parse_us = (clock.call - start) / iterations * 1e6

template = Liquid::Template.parse(source)
start = clock.call
iterations.times { template.render!(data) }
render_us = (clock.call - start) / iterations * 1e6

puts JSON.generate({ "parse_us" => parse_us, "render_us" => render_us })
