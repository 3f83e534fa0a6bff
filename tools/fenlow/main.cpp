// fenlow: "status" to a MOHAA server, then every line of standard input.
#include <iostream>

#include "tools/common/ToolMain.h"

namespace korvex {

// The MOHAA client of this tool: it prints whatever the server answered, and
// an error inside the exchange always counts as a failure.
class TFenlow : public TMOHAARcon {
public:
    static TRconOptions ToolOptions() {
        TRconOptions options = TMOHAARcon::DefaultOptions();
        options.CheckBadPassword = false;
        options.ErrorGivesFalse = true;
        return options;
    }
    TFenlow(const std::string& Server, int Port) : TMOHAARcon(Server, Port, ToolOptions()) {}
    std::string ClassName() const override { return "TFenlow"; }
};

}  // namespace korvex

int main(int argc, char** argv) {
    using namespace korvex;
    return tools::GuardMain([&] {
        tools::PrintLine(tools::Banner("Mohaa"));
        if (argc != 4) {
            tools::PrintLine("Usage: rcon <server address> <server port> <rcon password>");
            return 0;
        }
        const std::string password = argv[3];
        TFenlow client(argv[1], tools::ParsePort(argv[2]));
        std::string reply;
        client.SendRCon("status", password, reply);
        tools::PrintLine(reply);
        std::fflush(stdout);

        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            reply = line;
            if (client.SendRCon(line, password, reply)) {
                tools::PrintLine(reply);
            } else {
                tools::PrintLine("failed " + reply);
            }
            std::fflush(stdout);
        }
        return 0;
    });
}
