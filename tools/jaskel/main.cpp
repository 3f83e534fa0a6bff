// jaskel: one rcon command to a Call of Duty server.
#include "tools/common/ToolMain.h"

int main(int argc, char** argv) {
    using namespace korvex;
    return tools::RunOneShot({"CoD", tools::kUsageRcon,
                              [](const std::string& host, int port) -> std::unique_ptr<TRcon> {
                                  // The tool prints what the server said, also a refusal.
                                  TRconOptions options = TJaskel::DefaultOptions();
                                  options.CheckBadPassword = false;
                                  return std::make_unique<TJaskel>(host, port, options);
                              }},
                             argc, argv);
}
