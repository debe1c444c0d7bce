@echo off
rem The routine of a BBS day on Windows, for a sysop to adapt; the same two
rem steps as nightly.sh, for cmd.exe.
rem
rem After every toss, the batch file that runs the tosser runs
rem     nightly.cmd after-toss BULLETIN_DIR CONFIG_DIR TOSSER_LOG
rem e.g. for crashmail, which has no after-toss hook of its own:
rem     crashmail SETTINGS C:\BBS\crashmail.prefs TOSS
rem     if not errorlevel 1 call nightly.cmd after-toss C:\BBS\BULLETIN C:\BBS\CONFIG C:\BBS\LOG\crashmail.log
rem The tosser's log is moved into a spool beside it, under a name that sorts
rem oldest first (TOSSER_LOG.toss-000000001, -000000002, ...: the number after
rem the last spooled log, so no clock is needed, nor %DATE% and %TIME%, which
rem differ with the language of Windows). keltos reports every spooled log,
rem oldest first; each one reported is renamed at once and then added to
rem TOSSER_LOG.archive. A log that keltos could not report stays in the spool
rem and is reported by the next run. So a toss is never lost, and it is
rem counted twice only if the run is killed while keltos writes its sections
rem or in the instant between the end of keltos and that rename.
rem
rem Once a day, after midnight, a scheduled task runs
rem     nightly.cmd daily-event BULLETIN_DIR CONFIG_DIR
rem It moves the day's toss report to a "being summed" name, so that a toss
rem while it runs goes to tomorrow's report, lets kelsum sum it, and only then
rem renames it to TOSS.ASC.old. An event that failed or was stopped leaves the
rem report under that name, and running the event again sums the same report.
rem
rem The files are those of nightly.sh: TOSS.ANS, TOSS.ASC, DAILY.ANS,
rem DAILY.ASC, TOSS.ANS.old, TOSS.ASC.old, DAILY.names and nightly.lock in
rem BULLETIN_DIR; areas.cfg, names.cfg and tosser.pat in CONFIG_DIR. The tools
rem are KELTOS, KELSUM and KELFEED, or keltos.exe, kelsum.exe and kelfeed.exe
rem on PATH.
rem
rem What cmd.exe reads differently: tosser.pat's pattern is its first line that
rem is not empty and does not begin with ";". names.cfg is read as cmd reads
rem text: lines that begin with ";" are skipped, at most 25 names stand on a
rem line, a name holds no quote, and names that differ only in upper and lower
rem case count as one, with the warning for names that become one. This
rem file's messages are printed on standard output, as the tools print theirs:
rem its standard error holds the lock that lets one step run at a time.
setlocal EnableExtensions DisableDelayedExpansion
set "me=nightly.cmd"
set "what=%~1"
if /i "%what%"=="after-toss" (
  if "%~4"=="" goto usage
  if not "%~5"=="" goto usage
) else if /i "%what%"=="daily-event" (
  if "%~3"=="" goto usage
  if not "%~4"=="" goto usage
) else (
  goto usage
)
set "bulletins=%~f2"
set "config=%~f3"
if not exist "%bulletins%\*" (
  echo %me%: cannot find the bulletin folder "%~2"
  exit /b 1
)
if not exist "%config%\*" (
  echo %me%: cannot find the config folder "%~3"
  exit /b 1
)
set "pattern="
if /i "%what%"=="daily-event" goto check_daily
set "log=%~f4"
set "logdir=%~dp4"
call :find_tool keltos KELTOS keltos.exe
if errorlevel 1 exit /b 1
if not exist "%config%\areas.cfg" (
  echo %me%: cannot find "%config%\areas.cfg"
  exit /b 1
)
if not exist "%config%\tosser.pat" goto check_log
call :find_tool kelfeed KELFEED kelfeed.exe
if errorlevel 1 exit /b 1
for /f "usebackq delims=" %%P in ("%config%\tosser.pat") do (
  if not defined pattern set "pattern=%%P"
)
if not defined pattern (
  echo %me%: "%config%\tosser.pat" has no pattern
  exit /b 1
)
rem A quote would end the quoting that keeps the pattern's characters its own.
set "t=%pattern:"=#%"
set "u=%pattern:"=$%"
if not "%t%"=="%u%" (
  echo %me%: the pattern in "%config%\tosser.pat" has a quote, which nightly.cmd cannot pass on
  exit /b 1
)
:check_log
rem Only a missing log in an existing folder means that nothing was tossed.
if not exist "%logdir%*" (
  echo %me%: cannot find the folder of the log "%~4"
  exit /b 1
)
goto take_lock
:check_daily
call :find_tool kelsum KELSUM kelsum.exe
if errorlevel 1 exit /b 1
if not exist "%config%\names.cfg" (
  echo %me%: cannot find "%config%\names.cfg"
  exit /b 1
)

:take_lock
rem One step at a time: a file open for writing cannot be opened so again, and
rem the system closes it however the run ends.
set "lock=%bulletins%\nightly.lock"
set "kel_ran="
set "kel_status=1"
set /a "tries=0"
:try_lock
call :locked 2>nul
if defined kel_ran exit /b %kel_status%
set /a "tries+=1"
if %tries% geq 300 (
  echo %me%: another run still holds "%lock%" after 5 minutes
  exit /b 1
)
ping -n 2 127.0.0.1 >nul
goto try_lock

:locked
call :main 2>>"%lock%"
goto :eof

:main
set "kel_ran=1"
if /i "%what%"=="after-toss" (call :after_toss) else call :daily_event
if not errorlevel 1 set "kel_status=0"
goto :eof

rem ---- after a toss ----
:after_toss
set "done=%log%.reported"
rem A log reported but not yet archived by a run that was stopped.
if not exist "%done%" goto spool_new
call :archive
if errorlevel 1 exit /b 1
:spool_new
if not exist "%log%" goto report_spool
set "last="
for /f "delims=" %%F in ('dir /b /on "%log%.toss-*" 2^>nul') do set "last=%%F"
set "seq=1"
if defined last set "seq=%last:~-9%"
if defined last set /a "seq=1%seq% - 1000000000 + 1"
set "seq=000000000%seq%"
move /y "%log%" "%log%.toss-%seq:~-9%" >nul
if errorlevel 1 (
  echo %me%: cannot move "%log%" into the spool
  exit /b 1
)
:report_spool
set "areas=%config%\areas.cfg"
if not defined pattern goto report_each
rem kelfeed's messages are shown here: standard error is the lock.
"%kelfeed%" -a <"%areas%" >"%log%.areas" 2>"%log%.err"
if errorlevel 1 (
  type "%log%.err"
  echo %me%: kelfeed could not key "%areas%"
  exit /b 1
)
set "areas=%log%.areas"
:report_each
for /f "delims=" %%F in ('dir /b /on "%log%.toss-*" 2^>nul') do (
  set "toss=%logdir%%%F"
  call :report
  if errorlevel 1 exit /b 1
)
if exist "%log%.lines" del "%log%.lines"
if exist "%log%.err" del "%log%.err"
exit /b 0

:report
set "lines=%toss%"
if not defined pattern goto report_keltos
call :feed
if errorlevel 1 (
  type "%log%.err"
  echo %me%: kelfeed could not read "%toss%"
  exit /b 1
)
set "lines=%log%.lines"
:report_keltos
"%keltos%" "%lines%" "%bulletins%\TOSS.ANS" "%bulletins%\TOSS.ASC" "%areas%"
if errorlevel 1 exit /b 1
move /y "%toss%" "%done%" >nul
if errorlevel 1 (
  echo %me%: cannot take "%toss%" out of the spool
  exit /b 1
)
call :archive
if errorlevel 1 exit /b 1
exit /b 0

:feed
rem In quotes, no character of the pattern is taken as a command's.
"%kelfeed%" "%pattern%" <"%toss%" >"%log%.lines" 2>"%log%.err"
if errorlevel 1 exit /b 1
exit /b 0

:archive
if exist "%log%.archive" (
  copy /b "%log%.archive"+"%done%" "%log%.archive" >nul
) else (
  copy /b "%done%" "%log%.archive" >nul
)
if errorlevel 1 (
  echo %me%: cannot add "%done%" to "%log%.archive"
  exit /b 1
)
del "%done%"
if errorlevel 1 exit /b 1
exit /b 0

rem ---- the daily event ----
:daily_event
set "report=%bulletins%\TOSS"
rem An event that did not finish left its report being summed: that report
rem is summed again as it is, and what was tossed since stays for tomorrow.
rem The ASCII report, which is summed, is set aside last, so that a stop
rem between the two leaves the ANSI one to this run.
if exist "%report%.ASC.summing" goto sum_event
call :being_summed ANS
if errorlevel 1 exit /b 1
call :being_summed ASC
if errorlevel 1 exit /b 1
:sum_event
set "names=%bulletins%\DAILY.names"
call :cut_names
if errorlevel 1 exit /b 1
"%kelsum%" "%report%.ASC.summing" "%bulletins%\DAILY.ANS" "%bulletins%\DAILY.ASC" "%names%"
if errorlevel 1 exit /b 1
rem The ASCII report's rename is the one that ends the event, so it comes
rem last: an event stopped before it is summed again in full.
if exist "%report%.ANS.summing" move /y "%report%.ANS.summing" "%report%.ANS.old" >nul
if errorlevel 1 exit /b 1
move /y "%report%.ASC.summing" "%report%.ASC.old" >nul
if errorlevel 1 exit /b 1
exit /b 0

:being_summed
rem Left by a run that did not finish: summed again as it is.
if exist "%report%.%1.summing" exit /b 0
if exist "%report%.%1" (
  move "%report%.%1" "%report%.%1.summing" >nul
) else (
  type nul >"%report%.%1.summing"
)
if errorlevel 1 (
  echo %me%: cannot move "%report%.%1" aside
  exit /b 1
)
exit /b 0

:cut_names
rem keltos shows 15 characters of a tag, and kelsum finds a name as shown.
type nul >"%names%"
if errorlevel 1 (
  echo %me%: cannot write "%names%"
  exit /b 1
)
for /f "usebackq tokens=1-25*" %%a in ("%config%\names.cfg") do (
  set "w=%%a"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%b"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%c"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%d"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%e"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%f"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%g"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%h"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%i"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%j"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%k"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%l"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%m"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%n"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%o"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%p"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%q"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%r"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%s"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%t"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%u"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%v"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%w"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%x"
  call :cut_name
  if errorlevel 1 exit /b 1
  set "w=%%y"
  call :cut_name
  if errorlevel 1 exit /b 1
  if not "%%z"=="" (
    echo %me%: names.cfg has more than 25 names on a line; nightly.cmd reads 25
    exit /b 1
  )
)
exit /b 0

:cut_name
if "%w%"=="" exit /b 0
rem A quote would end the quoting that keeps the name's characters its own.
set "t=%w:"=#%"
set "u=%w:"=$%"
if not "%t%"=="%u%" (
  echo %me%: names.cfg has a name with a quote, which nightly.cmd cannot pass on
  exit /b 1
)
set "cut=%w:~0,15%"
set "prev="
for /f "delims=" %%c in ("%cut%") do call set "prev=%%seen.%%c%%"
rem A name listed again would be summed and counted again.
if "%prev%"=="%w%" exit /b 0
if not "%prev%"=="" goto same_as_shown
for /f "delims=" %%c in ("%cut%") do set "seen.%%c=%w%"
for /f "delims=" %%c in ("%cut%") do >>"%names%" echo.%%c
exit /b 0
:same_as_shown
for /f "delims=" %%p in ("%prev%") do for /f "delims=" %%n in ("%w%") do (
  for /f "delims=" %%c in ("%cut%") do (
    echo %me%: warning: names.cfg has %%p and %%n, which the toss report shows alike as %%c; they are summed as one
  )
)
exit /b 0

:find_tool
rem find_tool NAME VARIABLE EXE: the tool's path into NAME.
set "found="
call set "found=%%%2%%"
if defined found goto found_tool
for %%T in (%3) do set "found=%%~$PATH:T"
:found_tool
if defined found if exist "%found%" (
  set "%1=%found%"
  exit /b 0
)
if defined found (echo %me%: cannot find the tool "%found%" ^(set %2 or PATH^)) else (
  echo %me%: cannot find the tool %3 ^(set %2 or PATH^)
)
exit /b 1

:usage
echo usage: %me% after-toss BULLETIN_DIR CONFIG_DIR TOSSER_LOG
echo        %me% daily-event BULLETIN_DIR CONFIG_DIR
exit /b 2
