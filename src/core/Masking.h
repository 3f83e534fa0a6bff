// What a log line may show of a command line and of its answer.
//
// Passwords: a line that an input receives is logged (message type 2) with
// every password in it replaced by "*****" before any writer sees it; info
// lines never show passwords, settings lines keep them (a settings file is
// the configuration), and a logged settings dump or listing of variables or
// aliases is masked line by line. The
// masker splits a line with the interpreter's own tokenizer (Command.h), so
// the two never disagree on where a word begins. It hides:
// - every parameter of a command whose last path word names a password (the
//   "password" commands of inputs and rcon writers, a game server's
//   "RconPassword" variable through the object's variable fallback);
// - the value of a variable whose name names a password set through "var",
//   "set", "add", "attach" or "eval";
// - the value of a game's setting that names a password in the console line
//   an "rcon" command sends ("rcon_password x", "set sv_password x");
// - the passwords of the command line that a command runs ("if", "ifnot",
//   "var.eval", a variable's or an alias's value, a timer's command, a
//   trigger set by its name), as the line's own;
// - the password parameters of a writer or input kind in "add" (the kind's
//   record, Writer.h and Reader.h);
// - the password parameters registered for a command (RegisterCommandPassword);
// - the parameters of a call of a global alias when what it runs would show
//   them masked (read only on a thread that holds the global command lock).
// What names a password is one table in Masking.cpp.
//
// Outside text: an answer that holds text from a peer (a game server's
// reply, an HTTP body) is logged with its control characters as "?", so that
// it stays one log line; the daemon's own answers keep their line breaks.
//
// Thread-safe; takes only the registries' and the alias list's own locks,
// which are leaves. The answer notes are the calling thread's own.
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

// Whether a name (a command, a variable, a game's setting) names a password.
bool IsPasswordName(const std::string& name);

// Whether a command of the line sets or reads a password: the masker hides a
// word of it, or it reads a command or variable whose name holds "password".
// Its answer may show the password, so an input logs the answer masked.
bool NamesPassword(const std::string& line);

// How the answer of a line is logged: whole masked when the line sets or
// reads a password (NamesPassword), line by line when it dumps settings or
// lists variables or aliases.
enum class TAnswerMask { None, Whole, ByLine };
TAnswerMask AnswerMask(const std::string& line);
std::string MaskedAnswer(const std::string& answer, TAnswerMask how);

// What the answer being made on this thread holds that its log line must not
// show as it is. Code that puts a peer's text into the answer of the command
// it runs calls NoteOutsideAnswer; an inner line whose answer is masked whole
// (a line of a settings file being loaded) calls NotePasswordAnswer.
void NoteOutsideAnswer();
void NotePasswordAnswer();
// For code that answers a stored value (a variable's, an alias's): the
// answer is masked whole when the value's name names a password or the
// value, run as a command line, would set or read one, however the line
// that asked reached it (an alias, a timer's or a trigger's command).
void NoteShownValue(const std::string& name, const std::string& value);

// How an answer's log line shows it.
struct TAnswerLogging {
    TAnswerMask Mask = TAnswerMask::None;
    bool Outside = false;  // control characters as "?"
};

// Collects the notes of the answer made during its life: opened by whoever
// logs that answer, before the command runs. Its notes pass on to the notes
// open around it when it closes (an inner answer is part of the outer one).
class TAnswerNotes {
public:
    TAnswerNotes();
    ~TAnswerNotes();
    TAnswerNotes(const TAnswerNotes&) = delete;
    TAnswerNotes& operator=(const TAnswerNotes&) = delete;
    // The logging of the answer of `line` so far, the line's own masking
    // being `mask` (AnswerMask).
    TAnswerLogging For(const std::string& line, TAnswerMask mask) const;
    // Whether no other notes are open around these on this thread: what
    // these collect then reaches no answer but their own.
    bool Outermost() const { return FDepth == 1; }

private:
    bool FOuterOutside;
    bool FOuterPassword;
    int FDepth;
};

// The answer as its log line shows it.
std::string LoggedAnswer(const std::string& answer, const TAnswerLogging& how);

// Declares that parameter `index` of the command `path` ("ftpupload.add",
// words separated by points) is a password. The command is also recognised
// when it is typed under a root that its path begins with ("add" after
// "cd ftpupload"). Registering the same pair again changes nothing.
void RegisterCommandPassword(const std::string& path, std::size_t index);

// What a failure line may quote of a failure's text: its first line, the
// password (any letter case) masked, at most 200 characters, control
// characters as "?".
std::string MaskedReason(std::string text, const std::string& password);

}  // namespace korvex
