@echo off
rem The daily event on Windows, for a scheduled task that runs it after
rem midnight, such as one made with
rem     schtasks /create /tn "BBS daily event" /sc daily /st 00:05 /tr C:\BBS\daily.cmd
rem kelday.exe finds keltos.exe and kelsum.exe beside it. Its messages go
rem to the log that the task keeps.
C:\BBS\keltos\kelday.exe daily-event C:\BBS\BULLETIN C:\BBS\CONFIG >>C:\BBS\LOG\daily.log 2>&1
