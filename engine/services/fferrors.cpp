#include "engine/services/fferrors.h"

#include <cerrno>
#include <cstdio>
#include <iterator>

extern "C" {
#include <libavutil/error.h>
}

namespace {

// The library's tagged code: the negated tag, first byte lowest.
constexpr int Tag(unsigned a, unsigned b, unsigned c, unsigned d) {
  return -int(a | (b << 8) | (c << 16) | (d << 24));
}

// Each row carries the raw value the code must have, so a header or a C library
// that numbers differently fails the build instead of printing wrong texts.
#define VQ_TAG(macro, a, b, c, d, text) {macro, Tag(a, b, c, d), text}
#define VQ_ERRNO(name, number, text) {AVERROR(name), -(number), text}
#define VQ_WINSOCK(number, text) {-(number), -(number), text}

struct CheckedRow {
  int code;
  int raw;
  const char* text;
};

constexpr CheckedRow kRows[] = {
    VQ_TAG(AVERROR_BSF_NOT_FOUND, 0xF8, 'B', 'S', 'F', "Bitstream filter not found"),
    VQ_TAG(AVERROR_DECODER_NOT_FOUND, 0xF8, 'D', 'E', 'C', "Decoder not found"),
    VQ_TAG(AVERROR_DEMUXER_NOT_FOUND, 0xF8, 'D', 'E', 'M', "Demuxer not found"),
    VQ_TAG(AVERROR_ENCODER_NOT_FOUND, 0xF8, 'E', 'N', 'C', "Encoder not found"),
    VQ_TAG(AVERROR_EOF, 'E', 'O', 'F', ' ', "End of file"),
    VQ_TAG(AVERROR_EXIT, 'E', 'X', 'I', 'T', "Immediate exit requested"),
    VQ_TAG(AVERROR_FILTER_NOT_FOUND, 0xF8, 'F', 'I', 'L', "Filter not found"),
    VQ_TAG(AVERROR_INVALIDDATA, 'I', 'N', 'D', 'A', "Invalid data found when processing input"),
    VQ_TAG(AVERROR_MUXER_NOT_FOUND, 0xF8, 'M', 'U', 'X', "Muxer not found"),
    VQ_TAG(AVERROR_OPTION_NOT_FOUND, 0xF8, 'O', 'P', 'T', "Option not found"),
    VQ_TAG(AVERROR_PATCHWELCOME, 'P', 'A', 'W', 'E', "Not yet implemented in FFmpeg, patches welcome"),
    VQ_TAG(AVERROR_PROTOCOL_NOT_FOUND, 0xF8, 'P', 'R', 'O', "Protocol not found"),
    VQ_TAG(AVERROR_STREAM_NOT_FOUND, 0xF8, 'S', 'T', 'R', "Stream not found"),

    VQ_ERRNO(EPERM, 1, "Operation not permitted"),
    VQ_ERRNO(ENOENT, 2, "No such file or directory"),
    VQ_ERRNO(ESRCH, 3, "No such process"),
    VQ_ERRNO(EINTR, 4, "Interrupted function call"),
    VQ_ERRNO(EIO, 5, "I/O error"),
    VQ_ERRNO(ENXIO, 6, "No such device or address"),
    VQ_ERRNO(E2BIG, 7, "Argument list too long"),
    VQ_ERRNO(ENOEXEC, 8, "Exec format error"),
    VQ_ERRNO(EBADF, 9, "Bad file number"),
    VQ_ERRNO(ECHILD, 10, "No child processes"),
    VQ_ERRNO(EAGAIN, 11, "Resource temporarily unavailable / Try again"),
    VQ_ERRNO(ENOMEM, 12, "Not enough space / Out of memory"),
    VQ_ERRNO(EACCES, 13, "Permission denied"),
    VQ_ERRNO(EFAULT, 14, "Bad address"),
    VQ_ERRNO(ENOTBLK, 15, "Block device required"),
    VQ_ERRNO(EBUSY, 16, "Device or resource busy"),
    VQ_ERRNO(EEXIST, 17, "File exists"),
    VQ_ERRNO(EXDEV, 18, "Cross-device link"),
    VQ_ERRNO(ENODEV, 19, "No such device"),
    VQ_ERRNO(ENOTDIR, 20, "Not a directory"),
    VQ_ERRNO(EISDIR, 21, "Is a directory"),
    VQ_ERRNO(EINVAL, 22, "Invalid argument / Invalid data found when processing input"),
    VQ_ERRNO(ENFILE, 23, "Too many open files in system / File table overflow"),
    VQ_ERRNO(EMFILE, 24, "Too many open files"),
    VQ_ERRNO(ENOTTY, 25, "Inappropriate I/O control operation / Not a typewriter"),
    VQ_ERRNO(ETXTBSY, 26, "Text file busy"),
    VQ_ERRNO(EFBIG, 27, "File too large"),
    VQ_ERRNO(ENOSPC, 28, "No space left on device"),
    VQ_ERRNO(ESPIPE, 29, "Illegal seek"),
    VQ_ERRNO(EROFS, 30, "Read-only file system"),
    VQ_ERRNO(EMLINK, 31, "Too many links"),
    VQ_ERRNO(EPIPE, 32, "Broken pipe"),
    VQ_ERRNO(EDOM, 33, "Math argument out of domain of func"),
    VQ_ERRNO(ERANGE, 34, "Math result not representable"),
    VQ_ERRNO(EDEADLK, 35, "Resource deadlock would occur"),
    VQ_ERRNO(ENAMETOOLONG, 36, "File name too long"),
    VQ_ERRNO(ENOLCK, 37, "No record locks available"),
    VQ_ERRNO(ENOSYS, 38, "Function not implemented"),
    VQ_ERRNO(ENOTEMPTY, 39, "Directory not empty"),
    VQ_ERRNO(ELOOP, 40, "Too many symbolic links encountered"),
    VQ_ERRNO(EIDRM, 43, "Identifier removed"),
    VQ_ERRNO(ECHRNG, 44, "Channel number out of range"),
    VQ_ERRNO(EL2NSYNC, 45, "Level 2 not synchronized"),
    VQ_ERRNO(EL3HLT, 46, "Level 3 halted"),
    VQ_ERRNO(EL3RST, 47, "Level 3 reset"),
    VQ_ERRNO(ELNRNG, 48, "Link number out of range"),
    VQ_ERRNO(EUNATCH, 49, "Protocol driver not attached"),
    VQ_ERRNO(ENOCSI, 50, "No CSI structure available"),
    VQ_ERRNO(EL2HLT, 51, "Level 2 halted"),
    VQ_ERRNO(EBADE, 52, "Invalid exchange"),
    VQ_ERRNO(EBADR, 53, "Invalid request descriptor"),
    VQ_ERRNO(EXFULL, 54, "Exchange full"),
    VQ_ERRNO(ENOANO, 55, "No anode"),
    VQ_ERRNO(EBADRQC, 56, "Invalid request code"),
    VQ_ERRNO(EBADSLT, 57, "Invalid slot"),
    VQ_ERRNO(EBFONT, 59, "Bad font file format"),
    VQ_ERRNO(ENOSTR, 60, "Device not a stream"),
    VQ_ERRNO(ENODATA, 61, "No data available"),
    VQ_ERRNO(ETIME, 62, "Timer expired"),
    VQ_ERRNO(ENOSR, 63, "Out of streams resources"),
    VQ_ERRNO(ENONET, 64, "Machine is not on the network"),
    VQ_ERRNO(ENOPKG, 65, "Package not installed"),
    VQ_ERRNO(EREMOTE, 66, "Object is remote"),
    VQ_ERRNO(ENOLINK, 67, "Link has been severed"),
    VQ_ERRNO(EADV, 68, "Advertise error"),
    VQ_ERRNO(ESRMNT, 69, "Srmount error"),
    VQ_ERRNO(ECOMM, 70, "Communication error on send"),
    VQ_ERRNO(EPROTO, 71, "Protocol error"),
    VQ_ERRNO(EMULTIHOP, 72, "Multihop attempted"),
    VQ_ERRNO(EDOTDOT, 73, "RFS specific error"),
    VQ_ERRNO(EBADMSG, 74, "Not a data message"),
    VQ_ERRNO(EOVERFLOW, 75, "Value too large for defined data type"),
    VQ_ERRNO(ENOTUNIQ, 76, "Name not unique on network"),
    VQ_ERRNO(EBADFD, 77, "File descriptor in bad state"),
    VQ_ERRNO(EREMCHG, 78, "Remote address changed"),
    VQ_ERRNO(ELIBACC, 79, "Can not access a needed shared library"),
    VQ_ERRNO(ELIBBAD, 80, "Accessing a corrupted shared library"),
    VQ_ERRNO(ELIBSCN, 81, ".lib section in a.out corrupted"),
    VQ_ERRNO(ELIBMAX, 82, "Attempting to link in too many shared libraries"),
    VQ_ERRNO(ELIBEXEC, 83, "Cannot exec a shared library directly"),
    VQ_ERRNO(EILSEQ, 84, "Illegal byte sequence"),
    VQ_ERRNO(ERESTART, 85, "Interrupted system call should be restarted"),
    VQ_ERRNO(ESTRPIPE, 86, "Streams pipe error"),
    VQ_ERRNO(EUSERS, 87, "Too many users"),
    VQ_ERRNO(ENOTSOCK, 88, "Socket operation on non-socket"),
    VQ_ERRNO(EDESTADDRREQ, 89, "Destination address required"),
    VQ_ERRNO(EMSGSIZE, 90, "Message too long"),
    VQ_ERRNO(EPROTOTYPE, 91, "Protocol wrong type for socket"),
    VQ_ERRNO(ENOPROTOOPT, 92, "Protocol not available"),
    VQ_ERRNO(EPROTONOSUPPORT, 93, "Protocol not supported"),
    VQ_ERRNO(ESOCKTNOSUPPORT, 94, "Socket type not supported"),
    VQ_ERRNO(EOPNOTSUPP, 95, "Operation not supported on transport endpoint"),
    VQ_ERRNO(EPFNOSUPPORT, 96, "Protocol family not supported"),
    VQ_ERRNO(EAFNOSUPPORT, 97, "Address family not supported by protocol"),
    VQ_ERRNO(EADDRINUSE, 98, "Address already in use"),
    VQ_ERRNO(EADDRNOTAVAIL, 99, "Cannot assign requested address"),
    VQ_ERRNO(ENETDOWN, 100, "Network is down"),
    VQ_ERRNO(ENETUNREACH, 101, "Network is unreachable"),
    VQ_ERRNO(ENETRESET, 102, "Network dropped connection because of reset"),
    VQ_ERRNO(ECONNABORTED, 103, "Software caused connection abort"),
    VQ_ERRNO(ECONNRESET, 104, "Connection reset by peer"),
    VQ_ERRNO(ENOBUFS, 105, "No buffer space available"),
    VQ_ERRNO(EISCONN, 106, "Transport endpoint is already connected"),
    VQ_ERRNO(ENOTCONN, 107, "Transport endpoint is not connected"),
    VQ_ERRNO(ESHUTDOWN, 108, "Cannot send after transport endpoint shutdown"),
    VQ_ERRNO(ETOOMANYREFS, 109, "Too many references: cannot splice"),
    VQ_ERRNO(ETIMEDOUT, 110, "Connection timed out"),
    VQ_ERRNO(ECONNREFUSED, 111, "Connection refused"),
    VQ_ERRNO(EHOSTDOWN, 112, "Host is down"),
    VQ_ERRNO(EHOSTUNREACH, 113, "No route to host"),
    VQ_ERRNO(EALREADY, 114, "Operation already in progress"),
    VQ_ERRNO(EINPROGRESS, 115, "Operation now in progress"),
    VQ_ERRNO(ESTALE, 116, "Stale NFS file handle"),
    VQ_ERRNO(EUCLEAN, 117, "Structure needs cleaning"),
    VQ_ERRNO(ENOTNAM, 118, "Not a XENIX named type file"),
    VQ_ERRNO(ENAVAIL, 119, "No XENIX semaphores available"),
    VQ_ERRNO(EISNAM, 120, "Is a named type file"),
    VQ_ERRNO(EREMOTEIO, 121, "Remote I/O error"),
    VQ_ERRNO(EDQUOT, 122, "Quota exceeded"),
    VQ_ERRNO(ENOMEDIUM, 123, "No medium found"),
    VQ_ERRNO(EMEDIUMTYPE, 124, "Wrong medium type"),
    VQ_ERRNO(ECANCELED, 125, "Operation Canceled"),
    VQ_ERRNO(ENOKEY, 126, "Required key not available"),
    VQ_ERRNO(EKEYEXPIRED, 127, "Key has expired"),
    VQ_ERRNO(EKEYREVOKED, 128, "Key has been revoked"),
    VQ_ERRNO(EKEYREJECTED, 129, "Key was rejected by service"),
    VQ_ERRNO(EOWNERDEAD, 130, "Owner died"),
    VQ_ERRNO(ENOTRECOVERABLE, 131, "State not recoverable"),

    // Network failures reported by WinSock; kept so texts carried over from
    // such systems (and logs that quote them) still read the same.
    VQ_WINSOCK(10004, "Interrupted function call"),
    VQ_WINSOCK(10009, "Bad file number"),
    VQ_WINSOCK(10013, "Permission denied"),
    VQ_WINSOCK(10014, "Bad address"),
    VQ_WINSOCK(10022, "Invalid argument / Invalid data found when processing input"),
    VQ_WINSOCK(10024, "Too many open files"),
    VQ_WINSOCK(10035, "WSAEWOULDBLOCK"),
    VQ_WINSOCK(10036, "Operation now in progress"),
    VQ_WINSOCK(10037, "Operation already in progress"),
    VQ_WINSOCK(10038, "Socket operation on non-socket"),
    VQ_WINSOCK(10039, "Destination address required"),
    VQ_WINSOCK(10040, "Message too long"),
    VQ_WINSOCK(10041, "Protocol wrong type for socket"),
    VQ_WINSOCK(10042, "Protocol not available"),
    VQ_WINSOCK(10043, "Protocol not supported"),
    VQ_WINSOCK(10044, "Socket type not supported"),
    VQ_WINSOCK(10045, "Operation not supported on transport endpoint"),
    VQ_WINSOCK(10046, "Protocol family not supported"),
    VQ_WINSOCK(10047, "Address family not supported by protocol"),
    VQ_WINSOCK(10048, "Address already in use"),
    VQ_WINSOCK(10049, "Cannot assign requested address"),
    VQ_WINSOCK(10050, "Network is down"),
    VQ_WINSOCK(10051, "Network is unreachable"),
    VQ_WINSOCK(10052, "Network dropped connection because of reset"),
    VQ_WINSOCK(10053, "Software caused connection abort"),
    VQ_WINSOCK(10054, "Connection reset by peer"),
    VQ_WINSOCK(10055, "No buffer space available"),
    VQ_WINSOCK(10056, "Transport endpoint is already connected"),
    VQ_WINSOCK(10057, "Transport endpoint is not connected"),
    VQ_WINSOCK(10058, "Cannot send after transport endpoint shutdown"),
    VQ_WINSOCK(10059, "Too many references: cannot splice"),
    VQ_WINSOCK(10060, "Connection timed out"),
    VQ_WINSOCK(10061, "Connection refused"),
    VQ_WINSOCK(10062, "Too many symbolic links encountered"),
    VQ_WINSOCK(10063, "File name too long"),
    VQ_WINSOCK(10064, "Host is down"),
    VQ_WINSOCK(10065, "No route to host"),
    VQ_WINSOCK(10066, "Directory not empty"),
    VQ_WINSOCK(10067, "WSAEPROCLIM"),
    VQ_WINSOCK(10068, "Too many users"),
    VQ_WINSOCK(10069, "Quota exceeded"),
    VQ_WINSOCK(10070, "Stale NFS file handle"),
    VQ_WINSOCK(10071, "Object is remote"),
    VQ_WINSOCK(10091, "WSASYSNOTREADY"),
    VQ_WINSOCK(10092, "WSAVERNOTSUPPORTED"),
    VQ_WINSOCK(10093, "WSANOTINITIALISED"),
    VQ_WINSOCK(10101, "WSAEDISCON"),
    VQ_WINSOCK(10102, "WSAENOMORE"),
    VQ_WINSOCK(10103, "WSAECANCELLED"),
    VQ_WINSOCK(10104, "WSAEINVALIDPROCTABLE"),
    VQ_WINSOCK(10105, "WSAEINVALIDPROVIDER"),
    VQ_WINSOCK(10106, "WSAEPROVIDERFAILEDINIT"),
    VQ_WINSOCK(10107, "WSASYSCALLFAILURE"),
    VQ_WINSOCK(10108, "WSASERVICE_NOT_FOUND"),
    VQ_WINSOCK(10109, "WSATYPE_NOT_FOUND"),
    VQ_WINSOCK(10110, "WSA_E_NO_MORE"),
    VQ_WINSOCK(10111, "WSA_E_CANCELLED"),
    VQ_WINSOCK(10112, "WSAEREFUSED"),
    VQ_WINSOCK(11001, "WSAHOST_NOT_FOUND"),
    VQ_WINSOCK(11002, "WSATRY_AGAIN"),
    VQ_WINSOCK(11003, "WSANO_RECOVERY"),
    VQ_WINSOCK(11004, "WSANO_DATA"),
};

#undef VQ_TAG
#undef VQ_ERRNO
#undef VQ_WINSOCK

constexpr bool EveryCodeHasItsRawValue() {
  for (const CheckedRow& row : kRows)
    if (row.code != row.raw) return false;
  return true;
}
static_assert(EveryCodeHasItsRawValue(), "an error code differs from its expected number");
static_assert(std::size(kRows) == kErrorTextCount);

constexpr bool CodesAreDistinct() {
  for (size_t i = 0; i < std::size(kRows); ++i)
    for (size_t j = i + 1; j < std::size(kRows); ++j)
      if (kRows[i].code == kRows[j].code) return false;
  return true;
}
static_assert(CodesAreDistinct());

}  // namespace

const char* ErrorText(int errorCode) {
  for (const CheckedRow& row : kRows)
    if (row.code == errorCode) return row.text;
  return nullptr;
}

std::vector<int> ErrorTextCodes() {
  std::vector<int> codes;
  codes.reserve(std::size(kRows));
  for (const CheckedRow& row : kRows) codes.push_back(row.code);
  return codes;
}

std::string PrintError(const std::string& name, int errorCode) {
  if (const char* text = ErrorText(errorCode)) return name + ": " + text;
  char fallback[48];
  std::snprintf(fallback, sizeof fallback, "Error number %d occurred", errorCode);
  return name + ": " + fallback;
}
