// A stand-in for the host bridge that records every call and answers from a script.
import type { HostCommands, InvokeHost } from '../store/invokeHost';

export type HostCall = { cmd: keyof HostCommands; args: unknown };

export function recordingHost(answer: (cmd: keyof HostCommands, args: any) => unknown = () => null) {
  const calls: HostCall[] = [];
  const invoke: InvokeHost = async (cmd, args) => {
    calls.push({ cmd, args });
    return (await answer(cmd, args)) as never;
  };
  return { invoke, calls };
}
