// dastri: one rcon command to a Half-Life 2 / Source server.
#include "tools/common/ToolMain.h"

int main(int argc, char** argv) {
    using namespace korvex;
    return tools::RunOneShot({"Half-life 2", tools::kUsageRcontool,
                              [](const std::string& host, int port) -> std::unique_ptr<TRcon> {
                                  TRconOptions options = TDastri::DefaultOptions();
                                  options.ConnectTimeoutMs = 2500;
                                  options.ReadTimeoutMs = 2500;
                                  options.PacketSizeLimit = 8202;
                                  return std::make_unique<TDastri>(host, port, options);
                              },
                              /*SeedRandom=*/true},
                             argc, argv);
}
