{ Kicks a player whose ping is over the limit in three polls in a row.

  Each status pass (ONGAMESERVERSTATUS) brings every player's ping; a
  player over the limit gets a strike, one at or under it loses them all,
  and the third strike in a row kicks.

    script.run highping examples/scripts/highping.pas 250

  The parameter is the limit in milliseconds (default 300). }

const
  Strikes = 3;

var
  Limit: Integer;
  Counts: TStringList;  { "server/player=strikes" of the last pass }
  Listed: TStringList;  { this pass's counts }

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
  I, Ping, Count: Integer;
  Key: String;
begin
  Players := Server.GetPlayerList;
  Listed.Clear;
  for I := 0 to GetArrayLength(Players) - 1 do
  begin
    { "=" would split the entry: name=value. }
    Key := Server.Name + '/' + StrRep(Players[I].RealName, '=', '_');
    Ping := Players[I].Variable.VarInteger[GC_PING];
    if Ping > Limit then
    begin
      { An empty value (no strike yet) converts to 0. }
      Count := StrToInt(Counts.Values[Key]) + 1;
      if Count >= Strikes then
        Writeln('kicked ' + Players[I].RealName + ' from ' + Server.Name + ', ping ' + IntToStr(Ping) + ': ' +
          Players[I].KickMe('ping over ' + IntToStr(Limit)))
      else
        Listed.Values[Key] := IntToStr(Count);
    end;
  end;
  Forget(Counts, Server.Name + '/');
  for I := 0 to Listed.Count - 1 do
    Counts.Add(Listed.Strings[I]);
end;

begin
  Limit := StrToInt(ParamStr(1));
  if Limit <= 0 then
    Limit := 300;
  Counts := TStringList.Create;
  Listed := TStringList.Create;
  Writeln('kicking after ' + IntToStr(Strikes) + ' polls over ' + IntToStr(Limit) + ' ms');
end.
