korvex_fuzz(fuzz_interpreter SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzInterpreter.cpp LIBS korvex_core)
