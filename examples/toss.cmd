@echo off
rem Run this in place of the tosser: kelday runs the toss under its lock,
rem then reports it, so that two runs wait for each other. Set the tosser's
rem command line after the "--".
C:\BBS\keltos\kelday.exe after-toss C:\BBS\BULLETIN C:\BBS\CONFIG C:\BBS\LOG\TOSS.LOG -- C:\BBS\TOSSER.EXE TOSS
