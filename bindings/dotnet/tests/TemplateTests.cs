// The .NET binding against the built library: mono TemplateTests.exe FOLDER, where FOLDER is a
// writable folder for the file merges. Prints each failure and "N passed, N failed".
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
        Equal("22 December|22 December", Template.Merge("<<date>>|<<zoë>>", null, lookup: lookup),
            "lookup, and no answer keeps the last one");
        Equal("date,zoë", string.Join(",", asked), "names asked");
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
        catch (Stop error)
        {
            Check(ReferenceEquals(error, thrown), "the lookup's own exception comes through");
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
        InMemory();
        Encodings(folder);
        Failures(folder);
        Threads();
        Console.WriteLine(Passed + " passed, " + Failed + " failed");
        return Failed == 0 ? 0 : 1;
    }
}
