using System;

namespace Qelsorbx
{
    /// <summary>The library's statuses, with its numbers.</summary>
    public enum MergeStatus
    {
        Ok = 0,
        /// <summary>The source file names no regular file.</summary>
        MissingFile = 1,
        /// <summary>A file exists but cannot be opened, or another merge holds it.</summary>
        FileOpen = 2,
        /// <summary>The target file cannot be created.</summary>
        FileCreate = 3,
        StreamRead = 4,
        StreamWrite = 5,
        /// <summary>Memory ran out, or a result in memory would pass 2,147,483,647 bytes.</summary>
        OutOfMemory = 6,
        /// <summary>The merge was stopped: a lookup or a stream threw (see
        /// <see cref="Exception.InnerException"/>).</summary>
        Aborted = 7,
        BadArgument = 8
    }

    /// <summary>A call that the library failed: <see cref="Status"/> is its status and the
    /// message is the library's. A merge that an exception of the host's code stopped keeps that
    /// exception as <see cref="Exception.InnerException"/>.</summary>
    public class MergeException : Exception
    {
        public MergeException(MergeStatus status, string message) : base(message)
        {
            Status = status;
        }

        public MergeException(MergeStatus status, string message, Exception innerException)
            : base(message, innerException)
        {
            Status = status;
        }

        public MergeStatus Status { get; }
    }
}
