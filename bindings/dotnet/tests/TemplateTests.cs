// The .NET binding against the built library: mono TemplateTests.exe FOLDER [LIBRARY], where
// FOLDER is a writable folder for the file merges and LIBRARY, when given, the path the binding
// must have found the library at. Prints each failure and "N passed, N failed".
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;
using Qelsorbx;

internal static class TemplateTests
{
    private static int Passed, Failed;

    private static void Check(bool ok, string what)
    {
        if (ok) { Passed++; return; }
        Failed++;
        Console.WriteLine("FAILED: " + what);
    }

    private static void Equal<T>(T expected, T got, string what)
    {
        Check(Equals(expected, got), what + ": expected <" + expected + ">, got <" + got + ">");
    }

    private static Dictionary<string, string> Vars(params string[] pairs)
    {
        var vars = new Dictionary<string, string>();
        for (int i = 0; i < pairs.Length; i += 2) vars[pairs[i]] = pairs[i + 1];
        return vars;
    }

    private static void InMemory()
    {
        Equal("Zoë\0!", Template.Merge("[n]!", Vars("n", "Zoë\0"), "[", "]"), "delimiters, UTF-8, zero");
        Equal("no fields ", Template.Merge("no fields <<", Vars()), "an unfinished field");
        Equal("Dear Ann,", Template.Merge("Dear <<NAME>>,", Vars("name", "Ann")), "merge");
        // null variables merge with the table as it stands; given ones replace it.
        Equal("Ann", Template.Merge("<<name>>", null), "the table kept");
        Equal("?new", Template.Merge("<<name>><<x>>", Vars("x", "new"), lookup: n => "?"), "the table replaced");

        var asked = new List<string>();
        Func<string, string> lookup = name => { asked.Add(name); return name == "date" ? "22 December" : null; };
        Equal("22 December||22 December", Template.Merge("<<date>>|<<zoë>>|<<date>>", null, lookup: lookup),
            "lookup; null is no value");
        Equal("date,zoë,date", string.Join(",", asked), "names asked");
        // The answer given for one field never reaches another: not in a later merge either.
        Equal("[]", Template.Merge("[<<date>>]", null), "no lookup is no value");
        // Each callback reaches its own merge, also from a merge run inside another's lookup.
        Equal("(in a)-(in b)", Template.Merge("<<a>>-<<b>>", Vars(),
            lookup: outer => "(" + Template.Merge("<<x>>", null, lookup: inner => "in " + outer) + ")"),
            "a merge inside a lookup");
    }

    private static void Encodings(string folder)
    {
        Encoding latin1 = Encoding.GetEncoding(28591);
        Equal("Zoë", Template.Merge("<<n>>", Vars("n", "Zoë"), latin1), "Latin-1 in memory");
        string source = Path.Combine(folder, "dotnet-é.txt"), target = Path.Combine(folder, "dotnet-out.txt");
        File.WriteAllBytes(source, new byte[] { 0xAB, (byte)'<', (byte)'<', (byte)'n', (byte)'>', (byte)'>' });
        // The Latin-1 file name holds one byte for 'é': the file the library opens is another.
        Template.MergeFile(source, target, Vars("n", "ë"));
        Equal("AB-C3-AB", BitConverter.ToString(File.ReadAllBytes(target)), "UTF-8 file merge");
        try
        {
            Template.MergeFile(source, target, Vars("n", "ë"), latin1);
            Check(false, "a Latin-1 name of a UTF-8 file should be missing");
        }
        catch (MergeException missing)
        {
            Equal(MergeStatus.MissingFile, missing.Status, "Latin-1 name: status");
        }
    }

    private sealed class Stop : Exception
    {
        public Stop() : base("stop") { }
    }

    private static void Failures(string folder)
    {
        string missing = Path.Combine(folder, "missing.txt");
        try
        {
            Template.MergeFile(missing, Path.Combine(folder, "out.txt"), null);
            Check(false, "a missing file should throw");
        }
        catch (MergeException error)
        {
            Equal(MergeStatus.MissingFile, error.Status, "missing file: status");
            Equal("Unable to merge data because the file \"" + missing + "\" does not exist.",
                error.Message, "missing file: message");
        }

        string template = Path.Combine(folder, "same.txt");
        File.WriteAllText(template, "<<a>>");
        try
        {
            Template.MergeFile(template, template, Vars("a", "x"));
            Check(false, "the input as output should throw");
        }
        catch (MergeException error)
        {
            Equal(MergeStatus.FileOpen, error.Status, "input as output: status");
            Equal("<<a>>", File.ReadAllText(template), "input as output: the template is kept");
        }

        var thrown = new Stop();
        int calls = 0;
        try
        {
            Template.Merge("<<a>> <<b>> <<c>>", Vars(), lookup: name => { calls++; throw thrown; });
            Check(false, "the lookup's exception should come through");
        }
        catch (MergeException error)
        {
            Equal(MergeStatus.Aborted, error.Status, "the lookup threw: status");
            Equal("Stop: stop", error.Message, "the lookup threw: message");
            Check(ReferenceEquals(error.InnerException, thrown), "the lookup's own exception is kept");
            Equal(1, calls, "the merge stops at the exception");
        }
        Equal("ok", Template.Merge("<<a>>", Vars("a", "ok")), "a merge after the exception");

        try
        {
            Template.Merge("<<a>>", Vars("a", null));
            Check(false, "a null value should throw");
        }
        catch (ArgumentException)
        {
            Equal("ok", Template.Merge("<<a>>", null), "a null value leaves the table as it was");
        }
    }

    /// <summary>A stream over bytes that cannot seek and hands out at most a few bytes a read,
    /// as a pipe may; or one whose operations throw.</summary>
    private sealed class TestStream : MemoryStream
    {
        private readonly bool FSeekable;
        private int FReads;
        public Exception ReadError, WriteError, SeekError;

        public TestStream(byte[] data, bool seekable) : base(data) { FSeekable = seekable; }
        public TestStream() { FSeekable = true; }

        public override bool CanSeek { get { return FSeekable; } }

        public override int Read(byte[] buffer, int offset, int count)
        {
            if (ReadError != null) throw ReadError;
            return base.Read(buffer, offset, FSeekable ? count : Math.Min(count, 1 + FReads++ % 7));
        }

        public override void Write(byte[] buffer, int offset, int count)
        {
            if (WriteError != null) throw WriteError;
            base.Write(buffer, offset, count);
        }

        public override long Seek(long offset, SeekOrigin origin)
        {
            if (!FSeekable) throw new NotSupportedException();
            if (SeekError != null) throw SeekError;
            return base.Seek(offset, origin);
        }
    }

    private static void Streams()
    {
        // From the source's position to the target's: bytes that are no text pass unchanged.
        byte[] head = { 0xFF, 0x00, (byte)'|' };
        byte[] body = Encoding.UTF8.GetBytes("<<n>>").Concat(new byte[] { 0xFE })
            .Concat(Encoding.UTF8.GetBytes("<<d>>")).ToArray();
        var source = new TestStream(head.Concat(body).ToArray(), true);
        source.Position = 1;
        var target = new TestStream();
        target.Write(head, 0, 2);
        Template.Merge(source, target, Vars("n", "Zoë"), lookup: name => name == "d" ? "4" : null);
        Equal("FF-00-00-7C-5A-6F-C3-AB-FE-34", BitConverter.ToString(target.ToArray()),
            "seekable streams from their positions");

        // A large input that cannot seek, read a few bytes at a time, with fields across every
        // read: the same result as in memory.
        var text = new StringBuilder();
        for (int i = 0; text.Length < 300000; i++) text.Append("line ").Append(i).Append(" <<a>><<b").Append(i % 3).Append(">>\n");
        Func<string, string> lookup = name => name == "b1" ? "one" : null;
        var vars = Vars("a", "ä", "b2", "two");
        string expected = Template.Merge(text.ToString(), vars, lookup: lookup);
        var pipe = new TestStream(Encoding.UTF8.GetBytes(text.ToString()), false);
        var output = new MemoryStream();
        Template.Merge(pipe, output, vars, lookup: lookup);
        Check(Encoding.UTF8.GetString(output.ToArray()) == expected, "a stream that cannot seek, as in memory");

        var fault = new IOException("no disk");
        var failing = new[]
        {
            new { What = "read", Source = new TestStream(new byte[10], true) { ReadError = fault }, Target = new TestStream() },
            new { What = "read from a pipe", Source = new TestStream(new byte[10], false) { ReadError = fault }, Target = new TestStream() },
            new { What = "seek", Source = new TestStream(new byte[10], true) { SeekError = fault }, Target = new TestStream() },
            new { What = "write", Source = new TestStream(new byte[10], true), Target = new TestStream { WriteError = fault } },
        };
        foreach (var failure in failing)
        {
            try
            {
                Template.Merge(failure.Source, failure.Target, Vars());
                Check(false, "a stream that throws on " + failure.What + " should fail the merge");
            }
            catch (MergeException error)
            {
                Equal(MergeStatus.Aborted, error.Status, failure.What + " threw: status");
                Equal("IOException: no disk", error.Message, failure.What + " threw: message");
                Check(ReferenceEquals(error.InnerException, fault), failure.What + " threw: the exception is kept");
            }
        }
    }

    private static void Loading(string folder, string expected)
    {
        if (expected != null) Equal(expected, Template.LibraryPath, "the library found");
        string[] exports = { "ClearVarsRT", "MergeRT" };

        string copy = Path.Combine(folder, "copy", "libqelsorbx.so.0");
        Directory.CreateDirectory(Path.GetDirectoryName(copy));
        File.Copy(expected ?? Template.LibraryPath, copy, true);
        string missing = Path.Combine(folder, "none", "libqelsorbx.so.0");
        NativeLoader.Loaded loaded = NativeLoader.Load(new[] { missing, "libc.so.6", copy }, exports);
        Equal(copy, loaded.Path, "the first candidate that is the library");
        try
        {
            NativeLoader.Load(new[] { missing, "libc.so.6" }, exports);
            Check(false, "loading no library should throw");
        }
        catch (DllNotFoundException error)
        {
            foreach (string part in new[] { "the qelsorbx library (libqelsorbx.so.0)",
                missing + ": ", "libc.so.6: it has no export ClearVarsRT", "dpkg -i", "QELSORBX_LIBRARY" })
                Check(error.Message.Contains(part), "the message names " + part + ": " + error.Message);
        }

        string binding = Path.Combine("opt", "app");
        var cases = new[]
        {
            new { Windows = true, Is64 = true, Named = (string)null, Multiarch = (string)null,
                Expected = new[] { Path.Combine(binding, "x64", "qelsorbx.dll"), "qelsorbx.dll" } },
            new { Windows = true, Is64 = false, Named = (string)null, Multiarch = (string)null,
                Expected = new[] { Path.Combine(binding, "x86", "qelsorbx.dll"), "qelsorbx.dll" } },
            new { Windows = false, Is64 = true, Named = (string)null, Multiarch = "x86_64-linux-gnu",
                Expected = new[] { Path.Combine(binding, "libqelsorbx.so.0"),
                    "/usr/lib/x86_64-linux-gnu/libqelsorbx.so.0", "/usr/lib/libqelsorbx.so.0",
                    "/usr/local/lib/libqelsorbx.so.0", "libqelsorbx.so.0" } },
            new { Windows = false, Is64 = true, Named = "/x/lib.so", Multiarch = "x86_64-linux-gnu",
                Expected = new[] { "/x/lib.so" } },
            new { Windows = true, Is64 = false, Named = "C:\\q.dll", Multiarch = (string)null,
                Expected = new[] { "C:\\q.dll" } },
        };
        foreach (var c in cases)
            Equal(string.Join(";", c.Expected),
                string.Join(";", NativeLoader.Candidates(c.Windows, c.Is64, binding, c.Named, c.Multiarch)),
                "candidates on " + (c.Windows ? "Windows" : "Linux") + (c.Is64 ? " 64" : " 32") + " named " + c.Named);
    }

    private static void Threads()
    {
        int wrong = 0;
        var threads = Enumerable.Range(0, 8).Select(i => new Thread(() =>
        {
            for (int round = 0; round < 50; round++)
            {
                string expected = i + ":" + round + ":" + new string('-', 1000);
                string got = Template.Merge("<<i>>:<<r>>:<<pad>>",
                    Vars("i", i.ToString(), "r", round.ToString(), "pad", new string('-', 1000)));
                if (got != expected) Interlocked.Increment(ref wrong);
            }
        })).ToList();
        threads.ForEach(t => t.Start());
        threads.ForEach(t => t.Join());
        Equal(0, wrong, "threads merging each with its own variables");
    }

    private static int Main(string[] args)
    {
        string folder = args.Length > 0 ? args[0] : Path.GetTempPath();
        Directory.CreateDirectory(folder);
        Loading(folder, args.Length > 1 ? args[1] : null);
        InMemory();
        Encodings(folder);
        Failures(folder);
        Streams();
        Threads();
        Console.WriteLine(Passed + " passed, " + Failed + " failed");
        return Failed == 0 ? 0 : 1;
    }
}
