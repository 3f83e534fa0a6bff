{ Logs every player who joins or leaves a watched game server.

  Each status pass (ONGAMESERVERSTATUS) lists the players; a name the pass
  before did not list has joined, a name it listed that this pass does not
  has left. The lines go to the script's own log, which has no writer
  until one is added, for instance a file with time stamps:

    script.run joinlog examples/scripts/joinlog.pas
    script.joinlog.log.add players file players.log
    script.joinlog.log.players.TimeStamp enable

  The first pass of each server logs the players already there as
  joining. }

var
  Seen: TStringList;    { "server/player" of each server's last pass }
  Listed: TStringList;  { this pass's }

procedure OnGameServerStatus(Server: TGameServer);
var
  Players: TGameClientArray;
  I: Integer;
  Prefix, Key: String;
begin
  Players := Server.GetPlayerList;
  Prefix := Server.Name + '/';
  Listed.Clear;
  for I := 0 to GetArrayLength(Players) - 1 do
  begin
    Key := Prefix + Players[I].RealName;
    Listed.Add(Key);
    if Seen.IndexOf(Key) < 0 then
      Writeln('join ' + Server.Name + ' "' + Players[I].RealName + '" ' + Players[I].Variable.GetPair(GC_IP));
  end;
  for I := Seen.Count - 1 downto 0 do
    if Pos(Prefix, Seen.Strings[I]) = 1 then
    begin
      if Listed.IndexOf(Seen.Strings[I]) < 0 then
        Writeln('leave ' + Server.Name + ' "' + Copy(Seen.Strings[I], Length(Prefix) + 1, 1000) + '"');
      Seen.Delete(I);
    end;
  for I := 0 to Listed.Count - 1 do
    Seen.Add(Listed.Strings[I]);
end;

begin
  Seen := TStringList.Create;
  Listed := TStringList.Create;
  Writeln('logging joins and leaves');
end.
