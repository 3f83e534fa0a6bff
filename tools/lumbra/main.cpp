// lumbra: one rcon command to a Quake 3 server (the Enemy Territory exchange).
#include "tools/common/ToolMain.h"

int main(int argc, char** argv) {
    using namespace korvex;
    return tools::RunOneShot({"Quake 3", tools::kUsageRcon,
                              [](const std::string& host, int port) -> std::unique_ptr<TRcon> {
                                  // The tool prints what the server said, also a refusal.
                                  TRconOptions options = TVelmor::DefaultOptions();
                                  options.CheckBadPassword = false;
                                  return std::make_unique<TVelmor>(host, port, options);
                              }},
                             argc, argv);
}
