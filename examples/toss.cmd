@echo off
rem The tosser's after-toss hook on Windows: after it has closed its log,
rem the tosser runs
C:\BBS\keltos\kelday.exe after-toss C:\BBS\BULLETIN C:\BBS\CONFIG C:\BBS\LOG\TOSS.LOG
