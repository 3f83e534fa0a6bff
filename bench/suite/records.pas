// Particles in a box, an array of records whose fields each step updates:
// positions move, walls reflect them, hits are counted. ParamStr(1): the
// number of steps.
const
  Count = 500;
  Side = 10000;

type
  TParticle = record
    X, Y, VX, VY: LongInt;
    Hits: LongInt;
  end;

var
  ps: array[0..Count - 1] of TParticle;

procedure Init;
var i: Integer;
begin
  for i := 0 to Count - 1 do
  begin
    ps[i].X := (i * 7919) mod Side;
    ps[i].Y := (i * 104729) mod Side;
    ps[i].VX := (i mod 13) * 17 - 100;
    ps[i].VY := (i mod 11) * 23 - 110;
    ps[i].Hits := 0;
  end;
end;

procedure Step;
var i: Integer;
begin
  for i := 0 to Count - 1 do
  begin
    ps[i].X := ps[i].X + ps[i].VX;
    ps[i].Y := ps[i].Y + ps[i].VY;
    if ps[i].X < 0 then
    begin
      ps[i].X := -ps[i].X;
      ps[i].VX := -ps[i].VX;
      ps[i].Hits := ps[i].Hits + 1;
    end
    else if ps[i].X > Side then
    begin
      ps[i].X := 2 * Side - ps[i].X;
      ps[i].VX := -ps[i].VX;
      ps[i].Hits := ps[i].Hits + 1;
    end;
    if ps[i].Y < 0 then
    begin
      ps[i].Y := -ps[i].Y;
      ps[i].VY := -ps[i].VY;
      ps[i].Hits := ps[i].Hits + 1;
    end
    else if ps[i].Y > Side then
    begin
      ps[i].Y := 2 * Side - ps[i].Y;
      ps[i].VY := -ps[i].VY;
      ps[i].Hits := ps[i].Hits + 1;
    end;
  end;
end;

procedure Run(steps: Integer);
var i, hits, sumX, sumY, most: Integer;
begin
  Init;
  for i := 1 to steps do Step;
  hits := 0;
  sumX := 0;
  sumY := 0;
  most := 0;
  for i := 0 to Count - 1 do
  begin
    hits := hits + ps[i].Hits;
    sumX := sumX + ps[i].X;
    sumY := sumY + ps[i].Y;
    if ps[i].Hits > ps[most].Hits then most := i;
  end;
  Writeln('hits ' + IntToStr(hits));
  Writeln('sum ' + IntToStr(sumX) + ' ' + IntToStr(sumY));
  Writeln('most ' + IntToStr(most) + ' ' + IntToStr(ps[most].Hits));
end;

begin
  Run(StrToInt(ParamStr(1)));
end.
