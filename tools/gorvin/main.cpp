// gorvin: one rcon command to a Half-Life server.
#include "tools/common/ToolMain.h"

int main(int argc, char** argv) {
    using namespace korvex;
    return tools::RunOneShot({"Half-life", tools::kUsageRcontool,
                              [](const std::string& host, int port) -> std::unique_ptr<TRcon> {
                                  TRconOptions options = TGorvin::DefaultOptions();
                                  options.ReplyWaitMs = 1000;
                                  options.FollowUpLineFeed = false;
                                  options.CheckBadPassword = false;
                                  options.ErrorGivesFalse = true;
                                  return std::make_unique<TGorvin>(host, port, options);
                              }},
                             argc, argv);
}
