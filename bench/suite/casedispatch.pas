// A small accumulator machine: a program of operation codes run by a case
// statement, one branch per operation. ParamStr(1): the instructions run.
const
  Size = 64;
  Modulus = 100003;

var
  ops, args: array[0..Size - 1] of Integer;

procedure Load;
var i, seed: Integer;
begin
  seed := 7;
  for i := 0 to Size - 1 do
  begin
    seed := (seed * 75 + 74) mod 65537;
    ops[i] := seed mod 10;
    args[i] := seed mod 1000 + 1;
  end;
end;

procedure Run(n: Integer);
var pc, acc, mem, i, jumps, op: Integer;
begin
  Load;
  pc := 0;
  acc := 1;
  mem := 0;
  jumps := 0;
  for i := 1 to n do
  begin
    op := ops[pc];
    case op of
      0: acc := (acc + args[pc]) mod Modulus;
      1: acc := (acc + Modulus - args[pc]) mod Modulus;
      2: acc := acc * args[pc] mod Modulus;
      3: acc := acc div 2 + 1;
      4: mem := (mem + acc) mod Modulus;
      5: acc := (acc + mem) mod Modulus;
      6: if acc mod 2 = 0 then
         begin
           pc := (pc + args[pc]) mod Size;
           jumps := jumps + 1;
         end;
      7, 8: acc := (acc * 3 + args[pc]) mod Modulus;
    else
      acc := acc mod 1000;
    end;
    pc := (pc + 1) mod Size;
  end;
  Writeln('acc ' + IntToStr(acc) + ' mem ' + IntToStr(mem));
  Writeln('jumps ' + IntToStr(jumps) + ' pc ' + IntToStr(pc));
end;

begin
  Run(StrToInt(ParamStr(1)));
end.
