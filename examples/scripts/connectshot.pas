{ Takes one screenshot of every client that connects to the client
  service, as soon as its game runs, and saves it.

  A client connects (ONCLIENTCONNECTED) before its game may be running,
  and a shot is taken only of a running game; so the client waits in a
  list that a timer looks at every two seconds. The shot arrives in pieces;
  once it is whole, ONCLIENTSHOTDOWNLOADED saves it.

    script.run connectshot examples/scripts/connectshot.pas /var/lib/qvkorvex/shots

  The parameter is the folder for the shots (default shots); a shot is
  named after the client's address and the time. }

var
  Folder: String;
  Waiting: TStringList;  { ids of the clients without their shot }
  Timer: TThreadTimer;

procedure OnClientConnected(Client: TqvClient);
begin
  Waiting.Add(IntToStr(Client.Id));
end;

procedure OnClientDisconnected(Client: TqvClient);
var
  I: Integer;
begin
  I := Waiting.IndexOf(IntToStr(Client.Id));
  if I >= 0 then
    Waiting.Delete(I);
end;

procedure OnTimer(T: TThreadTimer);
var
  I: Integer;
  Client: TqvClient;
begin
  for I := Waiting.Count - 1 downto 0 do
  begin
    Client := GetqvServer.FindByID(StrToInt(Waiting.Strings[I]));
    if Client = nil then
      Waiting.Delete(I)
    else if Client.Variable.VarBoolean[QC_GAMERUNNING] then
    begin
      Client.RequestScreenshot;
      Waiting.Delete(I);
    end;
  end;
end;

procedure OnClientShotDownloaded(Client: TqvClient; Shotinfo: TScreenShot; Rate: Integer);
begin
  Writeln('shot of ' + Client.GetValue(QC_IP) + ': ' + Client.SaveShot(Folder + '/%ip-%date-%time.jpg'));
end;

begin
  Folder := ParamStr(1);
  if Folder = '' then
    Folder := 'shots';
  Waiting := TStringList.Create;
  Timer := CreateTimer;
  Timer.Interval := 2000;
  Timer.Enabled := True;
  Writeln('saving a shot of every new client in ' + Folder);
end.
