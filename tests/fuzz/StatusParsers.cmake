korvex_fuzz(fuzz_status_parsers SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzStatusParsers.cpp LIBS korvex_game)
