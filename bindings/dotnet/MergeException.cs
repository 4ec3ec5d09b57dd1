using System;

namespace Qelsorbx
{
    /// <summary>The library's status numbers, as <see cref="MergeException.Status"/> gives them.</summary>
    public static class MergeStatus
    {
        public const int Ok = 0;
        public const int MissingFile = 1;
        public const int FileOpen = 2;
        public const int FileCreate = 3;
        public const int StreamRead = 4;
        public const int StreamWrite = 5;
        public const int OutOfMemory = 6;
        public const int Aborted = 7;
        public const int BadArgument = 8;
    }

    /// <summary>A call that the library failed: <see cref="Status"/> is its status number and
    /// the message is the library's.</summary>
    public class MergeException : Exception
    {
        public MergeException(int status, string message) : base(message)
        {
            Status = status;
        }

        /// <summary>One of the <see cref="MergeStatus"/> numbers.</summary>
        public int Status { get; }
    }
}
