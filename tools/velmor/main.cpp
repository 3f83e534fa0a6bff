// velmor: one rcon command to an Enemy Territory server.
#include "tools/common/ToolMain.h"

int main(int argc, char** argv) {
    using namespace korvex;
    return tools::RunOneShot({"Enemy Territory", tools::kUsageRcon,
                              [](const std::string& host, int port) -> std::unique_ptr<TRcon> {
                                  // The tool prints what the server said, also a refusal.
                                  TRconOptions options = TVelmor::DefaultOptions();
                                  options.CheckBadPassword = false;
                                  return std::make_unique<TVelmor>(host, port, options);
                              }},
                             argc, argv);
}
