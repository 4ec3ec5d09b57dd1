// Calls a second of the .NET binding on a 2 KiB letter with 20 fields, in four ways: the
// variables given each call, the table kept (variables null), every field asked of a lookup, and
// the letter merged from one MemoryStream to another. Prints the best of three one-second runs.
//   mono SmallMerges.exe
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Text;
using Qelsorbx;

internal static class SmallMerges
{
    private static void Rate(string what, Action merge)
    {
        long best = 0;
        for (int run = 0; run < 3; run++)
        {
            long calls = 0;
            var clock = Stopwatch.StartNew();
            while (clock.ElapsedMilliseconds < 1000)
            {
                merge();
                calls++;
            }
            best = Math.Max(best, calls * 1000 / clock.ElapsedMilliseconds);
        }
        Console.WriteLine("{0,-28} {1,8} calls/s", what, best);
    }

    private static void Main()
    {
        var variables = new Dictionary<string, string>();
        var letter = new StringBuilder();
        for (int i = 0; i < 20; i++)
        {
            variables["field" + i] = "value " + i;
            letter.Append(new string('x', 90)).Append("<<field").Append(i).Append(">>");
        }
        string template = letter.ToString();
        byte[] bytes = Encoding.UTF8.GetBytes(template);

        Rate("variables each call", () => Template.Merge(template, variables));
        Template.Merge("", variables);
        Rate("table kept", () => Template.Merge(template, null));
        Template.Merge("", new Dictionary<string, string>());
        Rate("every field looked up", () => Template.Merge(template, null, lookup: name => name));
        Rate("stream to stream", () => Template.Merge(new MemoryStream(bytes), new MemoryStream(), variables));
    }
}
