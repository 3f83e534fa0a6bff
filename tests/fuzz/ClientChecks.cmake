korvex_fuzz(fuzz_client_checks SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzClientChecks.cpp LIBS korvex_client)
