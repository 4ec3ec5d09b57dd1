// Merges a template file with NAME=VALUE arguments and prints the result; fields without a value
// are left empty and listed on standard error.
//   mono Letter.exe examples/letter.txt first_name=Ann "date=22 December 2026"
using System;
using System.Collections.Generic;
using System.IO;
using Qelsorbx;

internal static class Letter
{
    private static int Main(string[] args)
    {
        if (args.Length < 1)
        {
            Console.Error.WriteLine("usage: Letter.exe TEMPLATE [NAME=VALUE ...]");
            return 2;
        }
        var variables = new Dictionary<string, string>();
        for (int i = 1; i < args.Length; i++)
        {
            int equals = args[i].IndexOf('=');
            if (equals > 0) variables[args[i].Substring(0, equals)] = args[i].Substring(equals + 1);
        }
        var missing = new SortedSet<string>();
        try
        {
            Console.Write(Template.Merge(File.ReadAllText(args[0]), variables,
                lookup: name => { missing.Add(name); return null; }));
        }
        catch (MergeException error)
        {
            Console.Error.WriteLine("Letter: " + error.Message + " (" + error.Status + ")");
            return 1;
        }
        catch (DllNotFoundException error)
        {
            Console.Error.WriteLine("Letter: " + error.Message);
            return 1;
        }
        foreach (string name in missing) Console.Error.WriteLine("Letter: no value for " + name);
        return 0;
    }
}
