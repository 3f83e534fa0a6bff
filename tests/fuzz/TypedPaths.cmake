korvex_fuzz(fuzz_typed_paths SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzTypedPaths.cpp LIBS korvex_ksrunner)
