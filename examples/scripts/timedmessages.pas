{ Says one message after another on every game server, one every interval.

  The messages are the lines of a file, read again at each turn, so an
  edit takes effect at the next message. A command adds one:

    script.run messages examples/scripts/timedmessages.pas
    script.messages.execute add "Visit our forum"

  Where the file is and how often a message goes out are daemon
  variables, saved with the settings:

    var.set messagefile "/var/lib/qvkorvex/messages.txt"   (default messages.txt)
    var.set messageinterval 120                            (seconds, default 60)

  Each execute starts the rotation again from the first message: the
  timers of the runs before stay with the script (until it is unloaded),
  and each turns itself off at its next tick. }

var
  Current: TThreadTimer;  { this run's timer }
  Next: Integer;          { index of the next message }
  Lines: TStringList;

function Setting(Name, Default: String): String;
begin
  Result := GetGlobalVariableList.GetPair(Name);
  if Result = '' then
    Result := Default;
end;

{ Loads the messages into Lines; answers False, with a log line, when the
  file cannot be read. }
function LoadMessages: Boolean;
var
  Err, Text: String;
begin
  Text := LoadFile(Setting('messagefile', 'messages.txt'), Err);
  Result := Err = '';
  if Result then
    Lines.Text := RemoveEmptyLines(Text)
  else
    Writeln('messages not read: ' + Err);
end;

procedure AddMessage(Msg: String);
var
  Err: String;
begin
  if LoadMessages then
    if Lines.IndexOf(Msg) >= 0 then
    begin
      { A settings file runs this execute again at every start. }
      Writeln('already there: ' + Msg);
      Exit;
    end;
  Lines.Add(Msg);
  if SaveFile(Setting('messagefile', 'messages.txt'), Lines.Text, Err) then
    Writeln('added: ' + Msg)
  else
    Writeln('not added: ' + Err);
end;

procedure OnTimer(Timer: TThreadTimer);
var
  List: TGameServerList;
  I: Integer;
  Msg, Err: String;
begin
  if Timer <> Current then
  begin
    Timer.Enabled := False;  { a timer of an earlier run }
    Exit;
  end;
  if not LoadMessages then
    Exit;
  if Lines.Count = 0 then
    Exit;
  if Next >= Lines.Count then
    Next := 0;
  Msg := Lines.Strings[Next];
  Next := Next + 1;
  List := GetGameServerList;
  for I := 0 to List.Count - 1 do
    if not List.GameServer[I].DoSay(Msg, Err) then
      Writeln(List.GameServer[I].Name + ': ' + Err);
end;

var
  I: Integer;
  Msg: String;
begin
  Lines := TStringList.Create;
  if LowerCase(ParamStr(1)) = 'add' then
  begin
    Msg := ParamStr(2);
    for I := 3 to ParamCount do
      Msg := Msg + ' ' + ParamStr(I);
    AddMessage(Msg);
  end;
  Next := 0;
  Current := CreateTimer;
  Current.Interval := StrToInt(Setting('messageinterval', '60')) * 1000;
  Current.Enabled := True;
  Writeln('a message every ' + IntToStr(Current.Interval div 1000) + ' s');
end.
