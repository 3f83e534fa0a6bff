korvex_fuzz(fuzz_rcon_server SOURCES FuzzRconServer.cpp LIBS korvex_game)
