korvex_fuzz(fuzz_settings_round_trip SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzSettingsRoundTrip.cpp LIBS korvex_core)
