// An image of pixels, records of three Byte fields: each pass blends every
// pixel with its right-hand neighbour, (a + b) div 2, and sums the grey
// levels, (r * 30 + g * 59 + b * 11) div 100. ParamStr(1): the passes.
const
  Width = 64;
  Height = 48;

type
  TPixel = record
    R, G, B: Byte;
  end;

var
  image: array[0..Width * Height - 1] of TPixel;

procedure Init;
var i: Integer;
begin
  for i := 0 to Width * Height - 1 do
  begin
    image[i].R := (i * 7) mod 256;
    image[i].G := (i * 13) mod 256;
    image[i].B := (i * 29) mod 256;
  end;
end;

procedure Blend;
var x, y, i: Integer;
begin
  for y := 0 to Height - 1 do
    for x := 0 to Width - 2 do
    begin
      i := y * Width + x;
      image[i].R := (image[i].R + image[i + 1].R) div 2;
      image[i].G := (image[i].G + image[i + 1].G) div 2;
      image[i].B := (image[i].B + image[i + 1].B) div 2;
    end;
end;

function Grey: Integer;
var i: Integer;
begin
  Result := 0;
  for i := 0 to Width * Height - 1 do
    Result := Result + (image[i].R * 30 + image[i].G * 59 + image[i].B * 11) div 100;
end;

procedure Run(passes: Integer);
var p, total: Integer;
begin
  Init;
  total := 0;
  for p := 1 to passes do
  begin
    Blend;
    total := (total + Grey) mod 1000003;
  end;
  Writeln('total ' + IntToStr(total) + ' grey ' + IntToStr(Grey));
  Writeln('corner ' + IntToStr(image[0].R) + ' ' + IntToStr(image[0].G) + ' ' + IntToStr(image[0].B));
end;

begin
  Run(StrToInt(ParamStr(1)));
end.
