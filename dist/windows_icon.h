/* The resource id of the programs' icon on Windows: the lowest, so that
   Explorer shows it for the .exe file. Read by windres and the compiler. */
#ifndef STRINGS_DIST_WINDOWS_ICON_H_
#define STRINGS_DIST_WINDOWS_ICON_H_

#define STRINGS_ICON_ID 1

#endif /* STRINGS_DIST_WINDOWS_ICON_H_ */
