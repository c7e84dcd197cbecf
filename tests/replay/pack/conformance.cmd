@echo off
rem Checks ntagent on this Windows. Builds every scenario of the pack in a
rem temporary folder of its own, runs the agent with the probe as the
rem program, and compares what a host and the program observe with what the
rem simulated NT expects. Prints a line per difference and then
rem "N scenarios, N agree, N differ (N of them explained)", writes
rem conformance-report.txt beside this file (or, where this folder is not
rem writable, in the current one) and removes everything else it made.
rem Exit status: 0 nothing unexplained, 1 a difference to look into, 2 it
rem could not run.
setlocal EnableExtensions DisableDelayedExpansion
set "PACK=%~dp0"
set "WORK="
for /l %%i in (1,1,20) do if not defined WORK call :makework
if not defined WORK (
  echo conformance: cannot make a folder under "%TEMP%"
  exit /b 2
)

"%PACK%replay_driver.exe" "--agent=%PACK%ntagent.exe" "--agent64=%PACK%ntagent64.exe" "--probe=%PACK%probe.exe" "--probe64=%PACK%probe64.exe" "--pack=%PACK%scenarios" "--root=%WORK%" "--platform=%WORK%\platform.txt"
set "DRIVER=%ERRORLEVEL%"

set "RESULT=2"
if not "%DRIVER%"=="0" goto cleanup
"%PACK%replay_compare.exe" "--real=%WORK%\results" "--platform=%WORK%\platform.txt" "--report=%PACK%conformance-report.txt" "--report=%CD%\conformance-report.txt" "%PACK%scenarios"
set "RESULT=%ERRORLEVEL%"

:cleanup
rd /s /q "%WORK%"
if exist "%WORK%" echo conformance: could not remove all of "%WORK%"
exit /b %RESULT%

:makework
set "TRY=%TEMP%\ntagent-conformance-%RANDOM%%RANDOM%"
mkdir "%TRY%" 2>nul && set "WORK=%TRY%"
goto :eof
