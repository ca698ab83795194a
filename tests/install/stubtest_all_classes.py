"""stubtest on zelvan_orvale, the classes met only inside results included.

The module does not name FilterCitation, FilterToolParameter and Source, and
the stubs declare them @type_check_only. This release of stubtest does not
know that decorator: it would report them missing and check none of their
members. So they are taken from real results and set on the module for the
check, as if it named them."""
import sys

import zelvan_orvale
from mypy import stubtest
from zelvan_orvale import PyFilter, PyFilterOptions

ACTION = '<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "f", "parameters": {"a": 1}}]<|END_ACTION|>'


def result_only_classes():
    citation = PyFilter.fmt3().process_full_text("<co>purr</co: 0:[1]>").citations[0]
    call = PyFilter(PyFilterOptions().fmt4().stream_processed_params()).process_full_text(ACTION).tool_calls[0]
    return [type(citation), type(citation.sources[0]), type(call.processed_params[0])]


for cls in result_only_classes():
    assert not hasattr(zelvan_orvale, cls.__name__), cls
    setattr(zelvan_orvale, cls.__name__, cls)
sys.argv[1:] = ["zelvan_orvale", *sys.argv[1:]]
sys.exit(stubtest.main())
