korvex_fuzz(fuzz_host_calls SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzHostCalls.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/KsCodeBuilder.cpp LIBS korvex_scriptengine)
