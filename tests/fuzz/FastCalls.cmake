korvex_fuzz(fuzz_fast_calls SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzFastCalls.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/KsCodeBuilder.cpp LIBS korvex_scriptengine)
