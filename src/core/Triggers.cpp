#include "core/Triggers.h"

#include <exception>

#include "base/Exceptions.h"
#include "core/Command.h"
#include "core/Enviroment.h"
#include "core/Masking.h"
#include "core/ObjectNode.h"
#include "core/StringFunctions.h"
#include "core/Writer.h"

namespace korvex {

std::string FillPlaceholders(const std::string& text, const TPlaceholders& table) {
    const std::string lower = LowerCaseAscii(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const TPlaceholder* best = nullptr;
        if (text[at] == '%')
            for (const auto& entry : table)
                if (std::string_view(lower).substr(at).starts_with(entry.Name) &&
                    (!best || entry.Name.size() > best->Name.size()))
                    best = &entry;
        if (!best) {
            out += text[at++];
            continue;
        }
        if (best->Value)
            out += *best->Value;
        else
            out.append(text, at, best->Name.size());
        at += best->Name.size();
    }
    return out;
}

std::string TriggerDateText(platform::TDateTime moment) {
    int year = 0, month = 0, day = 0;
    platform::DecodeDate(moment, year, month, day);
    return std::to_string(day) + "." + std::to_string(month) + "." + std::to_string(year);
}

std::string TriggerTimeText(platform::TDateTime moment) {
    int hour = 0, minute = 0, second = 0, ms = 0;
    platform::DecodeTime(moment, hour, minute, second, ms);
    return TwoDigitStr(hour) + "." + TwoDigitStr(minute) + "." + TwoDigitStr(second);
}

TPlaceholders DateAndTimePlaceholders(platform::TDateTime moment) {
    return {{"%date", TriggerDateText(moment)}, {"%time", TriggerTimeText(moment)}};
}

namespace {

struct TRun {
    const std::string& Trigger;
    const std::string& Command;
    std::string Answer;
    std::string Class;
    std::string Message;
};

std::string LineOf(std::string_view format, const TRun& run) {
    return FillPlaceholders(std::string(format), {{"%trigger", run.Trigger},
                                                  {"%command", run.Command},
                                                  {"%answer", run.Answer},
                                                  {"%class", run.Class},
                                                  {"%message", run.Message}});
}

}  // namespace

bool RunTrigger(const std::string& text, const TPlaceholders& table, const TTriggerLog& log, int type) {
    if (text.empty() && !log.RunsEmpty) return true;
    const std::string command = FillPlaceholders(text, table);
    if (command.empty() && !log.RunsEmpty) return true;
    TObjectLeaf& owner = log.Owner;
    const THandle self = owner.Handle();
    // The log shows the texts as an input's log would: passwords masked, a
    // peer's text (a game server's reply in the answer) on one line.
    const std::string loggedText = MaskPasswords(text);
    const std::string loggedCommand = MaskPasswords(command);
    TRun run{loggedText, loggedCommand, {}, {}, {}};
    if (!log.Before.empty()) owner.Writeln(LineOf(log.Before, run), type);
    bool failed = false;
    {
        TAnswerNotes notes;
        try {
            TEnviroment enviroment("", true);
            const std::string answer = ExecuteWithSubstitution(command, &enviroment);
            run.Answer = LoggedAnswer(answer, notes.For(command, AnswerMask(command)));
        } catch (const std::exception& e) {
            failed = true;
            run.Class = ExceptionClassName(e);
            run.Message = PrintableText(ExceptionMessage(e));
        }
    }
    // The trigger may have freed its owner, and the owner's log with it.
    const bool alive = TObject::Resolve(self) != nullptr;
    const std::string_view format = failed ? log.Failed : log.Answered;
    if (format.empty()) return alive;
    if (alive)
        owner.Writeln(LineOf(format, run), type);
    else if (failed && log.FailedToMainLogWhenGone)
        if (TWriterList* main = GetWriterList()) main->Writeln(LineOf(format, run), type);
    return alive;
}

}  // namespace korvex
