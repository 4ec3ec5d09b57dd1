using System;
using System.Collections.Generic;
using System.ComponentModel;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

namespace Qelsorbx
{
    /// <summary>Finds the library and loads it by its full path, so that which file serves the
    /// process never depends on the run-time's own probing or on LD_LIBRARY_PATH.</summary>
    internal static class NativeLoader
    {
        internal const string EnvironmentVariable = "QELSORBX_LIBRARY";
        internal const string WindowsName = "qelsorbx.dll";
        internal const string UnixName = "libqelsorbx.so.0";

        private static readonly bool Windows =
            RuntimeInformation.IsOSPlatform(OSPlatform.Windows);

        /// <summary>Where this process looks, in order: the file QELSORBX_LIBRARY names (alone,
        /// when it is set); on Windows x64\qelsorbx.dll or x86\qelsorbx.dll beside the binding,
        /// by the process's bitness; elsewhere libqelsorbx.so.0 beside the binding, in the
        /// multiarch and plain library folders a package or an install puts it in; last the
        /// bare name, which the system's loader searches its own path for.</summary>
        internal static List<string> Candidates()
        {
            return Candidates(Windows, Environment.Is64BitProcess, BindingFolder(),
                Environment.GetEnvironmentVariable(EnvironmentVariable), Multiarch());
        }

        internal static List<string> Candidates(bool windows, bool is64Bit, string bindingFolder,
            string named, string multiarch)
        {
            if (!string.IsNullOrEmpty(named)) return new List<string> { named };
            var paths = new List<string>();
            if (windows)
            {
                if (bindingFolder != null)
                    paths.Add(Path.Combine(bindingFolder, is64Bit ? "x64" : "x86", WindowsName));
                paths.Add(WindowsName);
                return paths;
            }
            if (bindingFolder != null) paths.Add(Path.Combine(bindingFolder, UnixName));
            if (multiarch != null) paths.Add("/usr/lib/" + multiarch + "/" + UnixName);
            paths.Add("/usr/lib/" + UnixName);
            paths.Add("/usr/local/lib/" + UnixName);
            paths.Add(UnixName);
            return paths;
        }

        private static string BindingFolder()
        {
            string location = typeof(NativeLoader).Assembly.Location;
            return string.IsNullOrEmpty(location) ? null : Path.GetDirectoryName(location);
        }

        // Debian's names of the library folders of each processor (the multiarch tuples).
        private static string Multiarch()
        {
            switch (RuntimeInformation.ProcessArchitecture)
            {
                case Architecture.X64: return "x86_64-linux-gnu";
                case Architecture.X86: return "i386-linux-gnu";
                case Architecture.Arm64: return "aarch64-linux-gnu";
                case Architecture.Arm: return "arm-linux-gnueabihf";
                default: return null;
            }
        }

        /// <summary>A loaded library: its path and its exports by name.</summary>
        internal sealed class Loaded
        {
            private readonly IntPtr FHandle;

            internal Loaded(string path, IntPtr handle)
            {
                Path = path;
                FHandle = handle;
            }

            public string Path { get; }

            /// <summary>The address of the export <paramref name="name"/>, or zero.</summary>
            public IntPtr Address(string name)
            {
                return Windows ? Kernel32.GetProcAddress(FHandle, name) : Dl.dlsym(FHandle, name);
            }

            /// <summary>The export that the delegate type T is named after, which
            /// <see cref="Load"/> has found.</summary>
            public T Export<T>() where T : class
            {
                return (T)(object)Marshal.GetDelegateForFunctionPointer(Address(typeof(T).Name),
                    typeof(T));
            }
        }

        /// <summary>Loads the first candidate that loads and has every one of
        /// <paramref name="exports"/>. Throws DllNotFoundException naming each candidate and why
        /// it failed, and how to install the library.</summary>
        internal static Loaded Load(IEnumerable<string> candidates, IEnumerable<string> exports)
        {
            var failures = new StringBuilder();
            foreach (string candidate in candidates)
            {
                string failure;
                IntPtr handle = Open(candidate, out failure);
                if (handle != IntPtr.Zero)
                {
                    var loaded = new Loaded(candidate, handle);
                    string lacking = null;
                    foreach (string export in exports)
                        if (loaded.Address(export) == IntPtr.Zero) { lacking = export; break; }
                    if (lacking == null) return loaded;
                    // Some other library of that name: it stays loaded, unused.
                    failure = "it has no export " + lacking;
                }
                failures.Append("\n  ").Append(candidate).Append(": ").Append(failure);
            }
            throw new DllNotFoundException("Unable to load the qelsorbx library ("
                + (Windows ? WindowsName : UnixName) + "). Tried:" + failures + "\n"
                + (Windows
                    ? "Install it by putting the x86 and x64 folders of the Windows zip beside "
                    : "Install it with the qelsorbx package (sudo dpkg -i qelsorbx_VERSION_ARCH.deb, "
                        + "made by cpack --preset deb), or put " + UnixName + " beside ")
                + "Qelsorbx.dll, or set " + EnvironmentVariable + " to the library's full path.");
        }

        private static IntPtr Open(string path, out string failure)
        {
            failure = null;
            if (Windows)
            {
                IntPtr module = Kernel32.LoadLibraryW(path);
                if (module == IntPtr.Zero)
                    failure = new Win32Exception(Marshal.GetLastWin32Error()).Message;
                return module;
            }
            IntPtr handle = Dl.dlopen(path, Dl.Now);
            if (handle == IntPtr.Zero)
            {
                IntPtr message = Dl.dlerror();
                failure = message == IntPtr.Zero ? "it did not load" : Marshal.PtrToStringAnsi(message);
                if (failure.StartsWith(path + ": ", StringComparison.Ordinal))
                    failure = failure.Substring(path.Length + 2);
            }
            return handle;
        }

        private static class Kernel32
        {
            [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
            internal static extern IntPtr LoadLibraryW(string path);
            [DllImport("kernel32", CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern IntPtr GetProcAddress(IntPtr module, string name);
        }

        // The system's loader; glibc keeps libdl.so.2 for it although its functions are in libc
        // from 2.34 on.
        private static class Dl
        {
            internal const int Now = 2;
            [DllImport("libdl.so.2")]
            internal static extern IntPtr dlopen(string path, int flags);
            [DllImport("libdl.so.2")]
            internal static extern IntPtr dlsym(IntPtr handle, string name);
            [DllImport("libdl.so.2")]
            internal static extern IntPtr dlerror();
        }
    }
}
