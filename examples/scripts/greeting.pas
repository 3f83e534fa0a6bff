{ Greets every player who joins a watched game server.

  There is no join event: each status pass (ONGAMESERVERSTATUS, once per
  poll of a server) lists the players, and a player whose name the pass
  before did not list has joined. The first pass of each server only
  learns who is there, so a restart of the daemon greets nobody twice.

    script.run greeting examples/scripts/greeting.pas "Welcome to our server,"

  The parameter is the greeting's start (default "Welcome,"); the player's
  name follows it. }

var
  Greeting: String;
  Seen: TStringList;    { "server/player" of each server's last pass }
  Servers: TStringList; { the servers that have had their first pass }
  Listed: TStringList;  { this pass's "server/player" }

{ Removes every entry of one server from a list. }
procedure Forget(List: TStringList; Prefix: String);
var
  I: Integer;
begin
  for I := List.Count - 1 downto 0 do
    if Pos(Prefix, List.Strings[I]) = 1 then
      List.Delete(I);
end;

procedure OnGameServerStatus(Server: TGameServer);
var
  Players: TGameClientArray;
  I: Integer;
  Key, Err: String;
  FirstPass: Boolean;
begin
  Players := Server.GetPlayerList;
  FirstPass := Servers.IndexOf(Server.Name) < 0;
  if FirstPass then
    Servers.Add(Server.Name);
  Listed.Clear;
  for I := 0 to GetArrayLength(Players) - 1 do
  begin
    Key := Server.Name + '/' + Players[I].RealName;
    Listed.Add(Key);
    if not FirstPass then
      if Seen.IndexOf(Key) < 0 then
        if not Server.DoSay(Greeting + ' ' + Players[I].RealName + '!', Err) then
          Writeln('greeting to ' + Players[I].RealName + ' not sent: ' + Err);
  end;
  Forget(Seen, Server.Name + '/');
  for I := 0 to Listed.Count - 1 do
    Seen.Add(Listed.Strings[I]);
end;

begin
  Greeting := ParamStr(1);
  if Greeting = '' then
    Greeting := 'Welcome,';
  Seen := TStringList.Create;
  Servers := TStringList.Create;
  Listed := TStringList.Create;
  Writeln('greeting players with "' + Greeting + '"');
end.
