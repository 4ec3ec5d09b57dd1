{ Merges a name into a line of text in memory and prints the result. From the repository's root,
  after the release build:
    mkdir -p build/pascal
    fpc -Fubindings/pascal -FUbuild/pascal -Flbuild/release/src -obuild/pascal/hello bindings/pascal/examples/hello.pas
    LD_LIBRARY_PATH=build/release/src build/pascal/hello }
program hello;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

uses
  qelsorbx;

{ The result is valid only until the callback returns: copy it. No exception may leave here. }
procedure OnResult(Context: TMergeContext; Data: PAnsiChar; DataLen: Int32);
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
begin
  SetString(PAnsiString(Context)^, Data, DataLen);
end;

var
  Letter, Template: AnsiString;
  Message: PAnsiChar;
begin
  Template := 'Dear <<name>>,';
  SetVarsRT('name', 4, 'Ann', 3);
  if MergeRT(srcText, dstMemory, '<<', 2, '>>', 2, PAnsiChar(Template), Length(Template),
       nil, 0, nil, 0, nil, nil, TMergeContext(@Letter), nil, nil, OnResult) <> msOk then
  begin
    LastErrorRT(@Message, nil);
    WriteLn(ErrOutput, 'hello: ', Message);
    Halt(1);
  end;
  WriteLn(Letter);
end.
