// The password masker of received lines. A line that an input receives is
// logged (message type 2) with every password in it replaced by "*****"
// before any writer sees it; info lines never show passwords, settings lines
// keep them (a settings file is the configuration).
//
// The masker splits a line with the interpreter's own tokenizer (Command.h),
// so the two never disagree on where a word begins. It hides:
// - every parameter of a command whose last path word holds "password"
//   (the "password" commands of inputs and rcon writers, a game server's
//   "RconPassword" variable through the object's variable fallback);
// - the value of a variable whose name holds "password" set through "var",
//   "set", "add", "attach" or "eval";
// - the password parameters of a writer or input kind in "add" (the kind's
//   record, Writer.h and Reader.h);
// - the password parameters registered for a command (RegisterCommandPassword).
//
// Thread-safe; takes only the registries' own locks, which are leaves.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace korvex {

inline constexpr const char* kPasswordMask = "*****";

// A parameter that holds a password: its position among the command's
// parameters (from 0; for "add" the name is 0 and the kind 1). A parameter
// that holds a password among other things (a MySQL server list) has a Mask
// that answers the text with the password parts replaced; without one, the
// whole parameter is replaced.
struct TPasswordParam {
    std::size_t Index = 0;
    std::function<std::string(const std::string&)> Mask;
};

// A line as it may reach a log: every password in it masked.
std::string MaskPasswords(const std::string& line);

// Whether a command of the line sets or reads a password: the masker hides a
// word of it, or it reads a command or variable whose name holds "password".
// Its answer may show the password, so an input logs the answer masked.
bool NamesPassword(const std::string& line);

// Declares that parameter `index` of the command `path` ("ftpupload.add",
// words separated by points) is a password. The command is also recognised
// when it is typed under a root that its path begins with ("add" after
// "cd ftpupload"). Registering the same pair again changes nothing.
void RegisterCommandPassword(const std::string& path, std::size_t index);

// What a failure line may quote of a failure's text: its first line, the
// password (any letter case) masked, at most 200 characters.
std::string MaskedReason(std::string text, const std::string& password);

}  // namespace korvex
