// Terminal sizes through ioctl, as the progress bar asks for them: on Windows the console's.
#ifndef QELSORBX_TOOLS_WINDOWS_SYS_IOCTL_H
#define QELSORBX_TOOLS_WINDOWS_SYS_IOCTL_H

#define TIOCGWINSZ 0x5413

struct winsize {
  unsigned short ws_row;
  unsigned short ws_col;
  unsigned short ws_xpixel;
  unsigned short ws_ypixel;
};

#ifdef __cplusplus
extern "C"
#endif
int ioctl(int Fd, unsigned long Request, ...);

#endif
