// The one place that talks to the native backend. Every function returns the bridge's promise untouched, so a
// rejection carries the backend's error string as is.

import type { AnswerKey } from "./judge";

export type Info = { first_name: string; last_name: string; username: string };
// A service may add a hint and a worked solution (HTML, like the question) and an answer key; each is absent when
// the service did not send it.
export type QuestionPair = { question: string; answer: string; hint?: string; solution?: string[]; key?: AnswerKey };
export type AssesmentResult = { topic: string; correct: boolean };
// What grading answers when it was given an assessment id: null once the service took the results, else where they
// are. The outcome of each kept assessment that "Try again" sent, in the order they were kept.
export type Grading = { outcome: "kept"; error: string } | null;
export type OutboxOutcome = { id: string; outcome: "sent" | "kept" | "failed"; error?: string };
export type SkillProgression = { skill_name: string; progression: number };
export type SkillProgressionWithDate = { skill_name: string; progression: number; recorded_at: string };

type AppBridge = { invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown> };

declare global {
  interface Window {
    __APP_BRIDGE__?: AppBridge;
  }
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return window.__APP_BRIDGE__!.invoke(command, args) as Promise<T>;
}

// 14 is the shell's base-directory kind for the per-user application data directory.
const APP_DATA_DIRECTORY = 14;

export const appDataDir = () => invoke<string>("plugin:path|resolve_directory", { directory: APP_DATA_DIRECTORY });

export const checkSignInStatus = (app_data_dir: string) => invoke<boolean>("check_sign_in_status", { app_data_dir, report_unreachable: true });
export const signin = (app_data_dir: string, username: string, password: string) =>
  invoke<null>("signin", { app_data_dir, username, password });
// The only command without a data directory: the account lives at the service until the user signs in.
export const handleSignUp = (username: string, password: string, first_name: string, last_name: string) =>
  invoke<null>("handle_sign_up", { username, password, first_name, last_name });
export const handleSignOut = (app_data_dir: string) => invoke<null>("handle_sign_out", { app_data_dir });
export const getAccountDetails = (app_data_dir: string) => invoke<Info>("get_account_details", { app_data_dir });

export const readQuestionType = (app_data_dir: string) => invoke<boolean>("read_question_type", { app_data_dir });
export const toggleQuestionType = (app_data_dir: string) => invoke<null>("toggle_question_type", { app_data_dir });

export const fetchTopics = (app_data_dir: string) => invoke<string[]>("handle_fetch_topics", { app_data_dir });
export const generateAssessment = (app_data_dir: string, topic: string, amount: number) =>
  invoke<QuestionPair[]>("generate_assessment", { app_data_dir, topic, amount });
export const gradeAssessment = (app_data_dir: string, results: AssesmentResult[], assessment_id: string) =>
  invoke<Grading>("grade_assessment", { app_data_dir, results, assessment_id });
export const sendOutbox = (app_data_dir: string) => invoke<OutboxOutcome[]>("handle_send_outbox", { app_data_dir });

export const fetchProgression = (app_data_dir: string) =>
  invoke<SkillProgression[]>("handle_fetch_progression", { app_data_dir });
export const fetchHistoricalSkills = (app_data_dir: string) =>
  invoke<string[]>("handle_fetch_historical_skills", { app_data_dir });
export const fetchSkillHistory = (app_data_dir: string, skill_name: string) =>
  invoke<SkillProgressionWithDate[]>("handle_fetch_skill_history", { app_data_dir, skill_name });
